/*
 * Serves a run's flash reads from one PDX package and passes the rest to the wrapped store. The
 * three overrides share one pattern: inPackage decides the route, a call outside the package goes
 * to store_ unchanged, and a call inside it resolves the name through member. Both member and Odxf
 * use once to refuse a path listed in content_.repeated. The package name and content are const,
 * so lookups change no state here.
 */
#include "RuntimeLibrary/PackageFlashStore.h"

#include <stdexcept>
#include <vector>

#include "outside/VormFileStore/FileStoreConstants.h"

namespace vorm {

namespace fs = Vorm::Fs;

PackageFlashStore::PackageFlashStore(std::shared_ptr<fs::FileStore> store, std::string package,
                                     Vorm::FsHelper::PdxContent content)
    : ForwardingStore(std::move(store)), package_(std::move(package)), content_(std::move(content)) {}

bool PackageFlashStore::inPackage(const fs::FileDetails& details, const std::string& cache) {
    // Both conditions must hold: a FLASH file in another cache, or another category in the default
    // cache, goes to the shared store.
    return cache == fs::Caches::DEFAULT && details.Category() == fs::Categories::FLASH;
}

std::string PackageFlashStore::where() const { return "the PDX package \"" + package_ + "\""; }

// A path that several members have is refused: which of them is meant cannot be told.
void PackageFlashStore::once(const std::string& name, const std::string& path) const {
    // The files map holds one entry per path, so a duplicate cannot be seen there; repeated
    // carries the count, and a path absent from it passes.
    const auto repeated = content_.repeated.find(path);
    if (repeated == content_.repeated.end()) return;
    throw std::runtime_error("File " + name + " is in " + where() +
                             " more than once: " + std::to_string(repeated->second) + " members named " + path);
}

fs::InputStreamPtr PackageFlashStore::Odxf() const {
    if (content_.odxf) once(content_.odxfPath, content_.odxfPath);
    return content_.odxf;
}

const Vorm::FsHelper::PackedFile& PackageFlashStore::member(const std::string& name) const {
    const auto exact = content_.files.find(name);
    // An exact path wins before folders are searched, so a member "a.bin" at the top is taken even
    // when "x/a.bin" exists too.
    if (exact != content_.files.end()) {
        once(name, name);
        return exact->second;
    }
    std::vector<std::string> found;
    if (name.find('/') == std::string::npos) {
        for (const auto& [path, file] : content_.files) {
            const std::size_t slash = path.rfind('/');
            // Compares the part after the last slash: for "x/a.bin" the slash is at 1, and the
            // text from 2 on, "a.bin", must equal the whole name. Paths without a slash were
            // already covered by the exact lookup.
            if (slash != std::string::npos && path.compare(slash + 1, std::string::npos, name) == 0)
                found.push_back(path);
        }
    }
    if (found.size() == 1) {
        // One match still needs this check, since several members sharing that path appear as one
        // key.
        once(name, found.front());
        return content_.files.at(found.front());
    }
    if (found.empty()) throw std::runtime_error("File " + name + " is not in " + where());
    std::string paths;
    for (const std::string& path : found) paths += (paths.empty() ? "" : ", ") + path;
    throw std::runtime_error("File " + name + " is in several folders of " + where() + ": " + paths);
}

fs::InputStreamPtr PackageFlashStore::OpenInput(const fs::FileDetails& details, const std::string& cache) {
    if (!inPackage(details, cache)) return store_->OpenInput(details, cache);
    return member(details.Name()).Open();
}

fs::FileStore::StoredInput PackageFlashStore::OpenInputWithMetaData(const fs::FileDetails& details,
                                                                    const std::string& cache) {
    if (!inPackage(details, cache)) return store_->OpenInputWithMetaData(details, cache);
    return {COtxMap(), member(details.Name()).Open()};
}

COtxValue PackageFlashStore::GetMetaData(const fs::FileDetails& details, const std::string& cache) {
    if (!inPackage(details, cache)) return store_->GetMetaData(details, cache);
    // The result is dropped; the call is made for its exceptions, so a missing or ambiguous name
    // fails here as it does on opening.
    member(details.Name());
    return COtxMap();
}

}  // namespace vorm
