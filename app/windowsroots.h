#pragma once

// The trusted roots of the Windows certificate store, for OpenSSL, which reads no Windows store itself.

struct ssl_ctx_st; // OpenSSL's SSL_CTX

namespace windowsroots {

// A new TLS client context (the caller frees it with SSL_CTX_free) whose certificate store holds every
// certificate of the system's "ROOT" store that OpenSSL can read; null when OpenSSL cannot make one.
// rootsLoaded, if given, is set to how many went in.
ssl_ctx_st* newClientContext(int* rootsLoaded = nullptr);

} // namespace windowsroots
