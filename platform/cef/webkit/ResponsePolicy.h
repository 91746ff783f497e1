#pragma once
// What a view does with the answers to its frames' loads, beyond the engine's own rules (which
// download only an answer marked as an attachment, and drop one whose type it cannot show):
// - an answer of a type the engine cannot show is downloaded, in any frame;
// - an HTTP error status (400 to 599) is never downloaded: an answer that would be (a type the
//   engine cannot show, or an attachment) is refused, and the main frame's load that it fails is
//   told apart (see takeErrorAnswer), so that the error shows as for a page with that status;
// - an answer without content (204, 205, 304) is refused, whatever its type or disposition: the
//   frame keeps what it shows, and nothing is saved;
// - a main-frame load that a newer navigation cancels before its answer came (the engine stops
//   the one load in flight as the next begins, before that one is even decided) is asked for
//   again, as a download that is kept only when the answer is one (see CefIsSupersededPage): a
//   click on a slow download followed by another click loses neither. Only a GET of http(s) is
//   asked again (a form's POST is not sent twice).
#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

class CefResponsePolicy {
public:
    // askAgain(url): the main frame's load of url was cancelled before its answer came.
    using AskAgain = std::function<void(const std::string& url)>;
    // The main frame's load was answered without content: the view shows what it showed before.
    using NoContent = std::function<void()>;

    CefResponsePolicy(WebKitWebView* view, AskAgain askAgain, NoContent noContent);
    ~CefResponsePolicy();  // nothing is reported after this
    // The status of the error answer refused for the main frame's load of url (0: none), once:
    // asked when that load fails.
    int takeErrorAnswer(const std::string& url);
    CefResponsePolicy(const CefResponsePolicy&) = delete;
    CefResponsePolicy& operator=(const CefResponsePolicy&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Marks a download as the load asked for again: it is kept only when its answer is one that the
// view downloads (an attachment, or a type the engine cannot show).
void CefMarkSupersededLoad(WebKitDownload* download);
// For such a download, once its answer has come: whether it is a page, to be dropped quietly.
// view: one that tells the types a page may have (the download's own may have gone).
bool CefIsSupersededPage(WebKitDownload* download, WebKitWebView* view);
// Whether an HTTP status is an error (400 to 599): an answer the view never downloads.
bool CefIsHttpErrorStatus(unsigned status);
// Whether an HTTP status says the answer has no content (204, 205, 304): never shown nor saved.
bool CefIsNoContentStatus(unsigned status);
