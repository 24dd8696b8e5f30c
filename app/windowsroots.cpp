#include "windowsroots.h"

// wincrypt.h names some of OpenSSL's types as macros: it comes first, and OpenSSL's headers take them back.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace windowsroots {

ssl_ctx_st* newClientContext(int* rootsLoaded)
{
    int loaded = 0;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context) {
        X509_STORE* store = SSL_CTX_get_cert_store(context);
        // The machine's and the user's trusted roots, as the system's own TLS trusts them.
        if (HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT")) {
            PCCERT_CONTEXT certificate = nullptr;
            while ((certificate = CertEnumCertificatesInStore(roots, certificate))) {
                const unsigned char* der = certificate->pbCertEncoded;
                // One OpenSSL cannot parse (or one already there) is left out; the others still count.
                if (X509* x509 = d2i_X509(nullptr, &der, long(certificate->cbCertEncoded))) {
                    if (X509_STORE_add_cert(store, x509) == 1)
                        ++loaded;
                    X509_free(x509);
                }
            }
            CertCloseStore(roots, 0);
        }
    }
    if (rootsLoaded)
        *rootsLoaded = loaded;
    return context;
}

} // namespace windowsroots
