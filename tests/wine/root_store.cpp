// A test CA in and out of the current user's Root store, as an antivirus suite or a company puts
// its own root there: "root_store add FILE.pem" or "root_store remove FILE.pem" (the first
// certificate of the file). Ends with 0 on success, 1 with a line on standard error otherwise
// (removing a certificate that is not there is a failure).
#include <windows.h>
// windows.h first: the CryptoAPI header builds on its types.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int failed(const char* what) {
    std::fprintf(stderr, "root_store: %s failed (os error %lu)\n", what, ::GetLastError());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || (std::wstring(argv[1]) != L"add" && std::wstring(argv[1]) != L"remove")) {
        std::fprintf(stderr, "usage: root_store add|remove FILE.pem\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr)) {
        return failed("reading the PEM file");
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr)) {
        return failed("reading the PEM file");
    }
    // The registry part of the store itself: Wine's "Root" system store is a collection that also
    // holds the host's roots, and a delete through it leaves the registry untouched.
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) return failed("opening the Root store");
    int status = 0;
    if (std::wstring(argv[1]) == L"add") {
        if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            status = failed("adding the certificate");
        }
    } else {
        PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
        if (wanted == nullptr) {
            status = failed("reading the certificate");
        } else {
            PCCERT_CONTEXT found =
                ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
            // Deleting frees the context, whether it succeeds or not.
            if (found == nullptr) {
                status = failed("finding the certificate in the store");
            } else if (!::CertDeleteCertificateFromStore(found)) {
                status = failed("removing it");
            }
            ::CertFreeCertificateContext(wanted);
        }
    }
    ::CertCloseStore(store, 0);
    return status;
}
