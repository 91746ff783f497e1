// The browser client's downloads and installers.
#include <unistd.h>

#include <filesystem>

#include "NativeClient/browser/Installers.h"
#include "NativeClient/browser/NativeClient.h"
#include "outside/Skarn/CLog.h"
#include "platform/env/Environment.h"

void NativeClient::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                    const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) {
    const uint32_t id = item->GetId();
    if (auto asked = signatureUrls_.find(item->GetURL()); asked != signatureUrls_.end()) {
        const uint32_t installer = asked->second;
        signatureUrls_.erase(asked);
        auto it = downloads_.find(installer);
        if (it == downloads_.end()) return;
        const std::string path = it->second.path + ".sig";
        ::unlink(path.c_str());
        downloads_[id] = {Download::Kind::Signature, path, "", installer};
        callback->Continue(path, false);
        return;
    }
    const std::string name = CleanDownloadName(suggestedName);
    const std::string extension = GetFileExtension(name);
    if (IsInstaller(extension)) {
        if (!vorm::platform::createDirectories(InstallerFolder())) {
            installerFailed("the installer folder " + InstallerFolder() + " cannot be made private");
            return;  // no Continue: the download is cancelled
        }
        const std::string path = GetInstallerPath(name);
        ::unlink(path.c_str());  // an earlier one of the same name is replaced
        ::unlink((path + ".sig").c_str());
        downloads_[id] = {Download::Kind::Installer, path, extension, 0};
        callback->Continue(path, false);
        return;
    }
    const std::string path = GetDownloadPath(name);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    callback->Continue(path, true);
}

void NativeClient::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                     CefRefPtr<CefDownloadItemCallback>) {
    auto it = downloads_.find(item->GetId());
    if (it == downloads_.end()) return;
    const Download download = it->second;
    if (!item->IsComplete()) {
        if (!item->IsCanceled() && !item->IsInterrupted()) return;
        downloads_.erase(it);
        if (download.kind == Download::Kind::Signature) {
            downloads_.erase(download.installer);
            installerFailed("its signature could not be downloaded from " + std::string(item->GetURL()));
        }
        return;
    }
    if (download.kind == Download::Kind::Installer) {
        const std::string url = std::string(item->GetURL()) + ".sig";
        auto host = browser->GetHost();
        if (!host) {
            downloads_.erase(it);
            installerFailed("no browser to download its signature");
            return;
        }
        signatureUrls_[url] = item->GetId();
        host->StartDownload(url);
        return;
    }
    downloads_.erase(it);
    auto installer = downloads_.find(download.installer);
    if (installer == downloads_.end()) return;
    const Download started = installer->second;
    downloads_.erase(installer);
    std::string why;
    if (!StartInstaller(started.path, started.extension, why)) {
        installerFailed(why);
        return;
    }
    VORM_LOG_OBJ(Vorm::logDEBUG, "NativeClient::OnDownloadUpdated") << "Installer started: " << started.path;
    CloseAllBrowsers(false);
}

void NativeClient::installerFailed(const std::string& why) {
    VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::OnDownloadUpdated") << "Installer refused: " << why;
    VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::OnDownloadUpdated") << "Installation process failed";
}
