#pragma once

// Lets std::unique_ptr own an OpenSSL object and release it with the library's own free function:
// std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
