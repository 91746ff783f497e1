#pragma once
// Who the browser is and whom it trusts: answers to authentication requests, certificates, and
// the callbacks through which the client decides. An authentication callback released without an
// answer cancels: the request goes on without credentials and the server's refusal loads.
#include <string>
#include <vector>

#include "platform/cef/CefBase.h"

class CefAuthCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(const CefString& username, const CefString& password) = 0;
    virtual void Cancel() = 0;
};

// Goes on (true) or gives up (false) on what the callback was handed out for.
class CefCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

class CefX509CertPrincipal : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefX509CertPrincipal> Create(CefString commonName, CefString displayName) {
        return new CefX509CertPrincipal(std::move(commonName), std::move(displayName));
    }
    CefString GetCommonName() const { return commonName_; }
    // The whole distinguished name, as the certificate gives it.
    CefString GetDisplayName() const { return displayName_; }

private:
    CefX509CertPrincipal(CefString commonName, CefString displayName)
        : commonName_(std::move(commonName)), displayName_(std::move(displayName)) {}
    const CefString commonName_, displayName_;
    IMPLEMENT_REFCOUNTING(CefX509CertPrincipal);
};

class CefX509Certificate : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefX509CertPrincipal> GetSubject() = 0;
    virtual CefRefPtr<CefX509CertPrincipal> GetIssuer() = 0;
};
using CefX509CertificateList = std::vector<CefRefPtr<CefX509Certificate>>;

class CefSelectClientCertificateCallback : public virtual CefBaseRefCounted {
public:
    // A certificate of the offered list, or none to go on without one.
    virtual void Select(CefRefPtr<CefX509Certificate> certificate) = 0;
};

// A page's process that does not answer: wait for it, or end it (the page's loads then end as a
// terminated process's).
class CefUnresponsiveProcessCallback : public virtual CefBaseRefCounted {
public:
    virtual void Wait() = 0;
    virtual void Terminate() = 0;
};

// The server's certificate whose check failed.
class CefSSLInfo : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefX509Certificate> GetX509Certificate() = 0;
};
