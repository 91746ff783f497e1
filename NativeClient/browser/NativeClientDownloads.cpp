// The browser client's downloads and installers.
#include <filesystem>

#include "NativeClient/browser/Installers.h"
#include "NativeClient/browser/NativeClient.h"
#include "outside/Skarn/CLog.h"
#include "platform/env/Environment.h"

namespace {

// How a download that has ended went, in the log: a failure with its reason.
void logEnd(CefRefPtr<CefDownloadItem> item) {
    if (item->IsComplete()) {
        VORM_LOG(Vorm::logINFO, "NativeClient::OnDownloadUpdated") << "Download complete: " << item->GetFullPath();
    } else if (item->IsInterrupted()) {
        VORM_LOG(Vorm::logWARNING, "NativeClient::OnDownloadUpdated")
            << "Download failed: " << item->GetInterruptText() << ": " << item->GetURL();
    } else if (item->IsCanceled()) {
        VORM_LOG(Vorm::logINFO, "NativeClient::OnDownloadUpdated")
            << "Download " << item->GetInterruptText() << ": " << item->GetURL();
    }
}

}  // namespace

// Decides where a new download goes; returning without Continue drops it. An id already entered as
// something other than an installer is a signature that OnDownloadUpdated requested, or a refused
// download. Installers are recognised by their extension and entered in downloads_; other files go
// through the save dialog and are not tracked.
void NativeClient::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                    const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) {
    const uint32_t id = item->GetId();
    if (auto it = downloads_.find(id); it != downloads_.end() && it->second.kind != Download::Kind::Installer) {
        auto installer = downloads_.find(it->second.installer);
        // A signature whose installer entry has gone belongs to nothing and is dropped like a
        // refused download.
        if (it->second.kind == Download::Kind::Refused || installer == downloads_.end()) {
            downloads_.erase(it);
            return;  // no Continue: the download is cancelled
        }
        // The signature lands beside its installer without a dialog: setup.msi gets setup.msi.sig.
        // The installer's path was filled in when its download completed.
        callback->Continue(installer->second.path + ".sig", false);
        return;
    }
    const std::string name = CleanDownloadName(suggestedName);
    const std::string extension = GetFileExtension(name);
    if (IsInstaller(extension)) {
        if (installerStarted_) {
            installerFailed("another installer has already been started; " + std::string(item->GetURL()) +
                            " is not downloaded");
            return;
        }
        if (!vorm::platform::createDirectories(InstallerFolder())) {
            installerFailed("the installer folder " + InstallerFolder() + " cannot be made private");
            return;
        }
        // A file of the same name is replaced once this one is complete, unless it is an installer
        // of this run still waiting for its signature; one that another download writes now keeps
        // its name, this one gets its own (the browser layer).
        downloads_[id] = {Download::Kind::Installer, extension, "", 0, nullptr};
        // The entry just made still has an empty path, so the search for a free name cannot
        // collide with it.
        callback->Continue(unheldInstallerPath(name), false);
        return;
    }
    const std::string path = GetDownloadPath(name);
    std::error_code error;
    // The error_code overload does not throw, so a folder that cannot be created still leaves the
    // user with the save dialog.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    callback->Continue(path, true);
}

// Takes an installer through its stages: downloaded, signature requested, signature downloaded,
// started. A finished download's entry is removed first and only what the next stage needs is put
// back, so a failure on the way leaves nothing waiting.
void NativeClient::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                     CefRefPtr<CefDownloadItemCallback> callback) {
    const uint32_t id = item->GetId();
    auto it = downloads_.find(id);
    if (item->IsInProgress()) {
        if (it == downloads_.end()) return;
        if (it->second.kind == Download::Kind::Refused) {
            downloads_.erase(it);
            if (callback) callback->Cancel();
            return;
        }
        // Renewed at each progress report, so that refuseOtherInstallers can cancel a download
        // that is still running.
        it->second.cancel = callback;
        return;
    }
    logEnd(item);
    if (it == downloads_.end()) return;
    // A copy, because the erase below invalidates the iterator.
    const Download download = it->second;
    downloads_.erase(it);
    if (download.kind == Download::Kind::Refused) return;
    if (!item->IsComplete()) {
        if (download.kind == Download::Kind::Signature) {
            // The installer cannot start without its signature, so its entry goes too, which also
            // frees its file name.
            downloads_.erase(download.installer);
            installerFailed("its signature could not be downloaded from " + std::string(item->GetURL()));
        }
        return;
    }
    if (installerStarted_) {
        installerFailed("another installer has already been started; " + std::string(item->GetFullPath()) +
                        " does not start");
        return;
    }
    if (download.kind == Download::Kind::Installer) {
        const std::string url = std::string(item->GetURL()) + ".sig";
        auto host = browser->GetHost();
        const uint32_t signature = host ? host->StartDownload(url) : 0;
        if (!signature) {
            installerFailed("its signature could not be downloaded from " + url);
            return;
        }
        // Entered again under the same id, now with its path: this reserves the file name and
        // tells OnBeforeDownload where to put the signature.
        downloads_[id] = {Download::Kind::Installer, download.extension, item->GetFullPath(), 0, nullptr};
        // Links the signature back to its installer by id. OnBeforeDownload needs this entry to
        // recognise the download as a signature.
        downloads_[signature] = {Download::Kind::Signature, "", "", id, nullptr};
        return;
    }
    // Installers and refused downloads have returned above, so item is a completed signature here.
    auto installer = downloads_.find(download.installer);
    if (installer == downloads_.end()) return;
    const Download started = installer->second;
    // Removed before the start; otherwise refuseOtherInstallers would report the installer just
    // started as refused.
    downloads_.erase(installer);
    std::string why;
    if (!StartInstaller(started.path, started.extension, why, item->GetFullPath())) {
        installerFailed(why);
        return;
    }
    // Set only after a successful start, so a failed one still lets another installer try.
    installerStarted_ = true;
    VORM_LOG_OBJ(Vorm::logDEBUG, "NativeClient::OnDownloadUpdated") << "Installer started: " << started.path;
    refuseOtherInstallers();
    CloseAllBrowsers(false);
}

// Finds a path that no entry in downloads_ holds. With setup.msi held the result is "setup
// (1).msi", and with that held too, "setup (2).msi". Only entries with a path count, which are
// completed installers waiting for their signature.
std::string NativeClient::unheldInstallerPath(const std::string& name) const {
    const std::filesystem::path wanted(GetInstallerPath(name));
    const std::string stem = wanted.stem().string(), extension = wanted.extension().string();
    std::string path = wanted.string();
    auto held = [this](const std::string& candidate) {
        for (const auto& [id, download] : downloads_)
            if (download.path == candidate) return true;
        return false;
    };
    for (int n = 1; held(path); ++n)
        path = (wanted.parent_path() / (stem + " (" + std::to_string(n) + ")" + extension)).string();
    return path;
}

void NativeClient::refuseOtherInstallers() {
    // The map is emptied before the loop: the loop adds new entries to it, and a report caused by
    // Cancel then finds no entry and logs no second refusal.
    const auto others = std::move(downloads_);
    downloads_.clear();
    for (const auto& [id, download] : others) {
        if (download.kind == Download::Kind::Installer)
            installerFailed("another installer has been started; the installer " +
                            (download.path.empty() ? "download " + std::to_string(id) : download.path) +
                            " does not start");
        // One that has not reported yet is cancelled when it does: a signature whose destination
        // is still to be decided is no download of the user's.
        if (download.cancel)
            download.cancel->Cancel();
        else if (download.kind == Download::Kind::Signature || download.path.empty())
            downloads_[id] = {Download::Kind::Refused, "", "", 0, nullptr};
    }
}

// Only logs. Callers must remove the entries of the failed installer themselves.
void NativeClient::installerFailed(const std::string& why) {
    VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::OnDownloadUpdated") << "Installer refused: " << why;
    VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::OnDownloadUpdated") << "Installation process failed";
}
