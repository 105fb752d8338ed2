// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "tlsKeys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace ostrel::sim {

namespace {

// Keeps one P-256 key and a matching self-signed certificate on disk for each device directory.
// tlsCertificatePaths compares the number in a marker file with the state's key generation and,
// when they differ or a file is missing, makes a new pair under one process-wide lock. The marker
// is written after the pair, so a run cut short after a generation change leaves the old number
// behind and the next call starts again. Failures in the OpenSSL steps that are checked surface as
// exceptions through fail.
constexpr const char* kKeyFile = "tls_key.pem";
constexpr const char* kCertificateFile = "tls_cert.pem";
constexpr const char* kGenerationFile = "tls_key.pem.generation";
constexpr long kValidDays = 3650;

// One lock for all addresses: making a pair takes about a millisecond, and two threads
// of one address must not write the same files at once.
std::mutex& keyLock()
{
    static std::mutex lock;
    return lock;
}

// The free function is a template argument, so the smart pointers carry no extra state. It must
// return void, which is why BIO uses BIO_free_all and not BIO_free, which returns int.
template <class T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("TLS certificate: " + what);
}

// A file that cannot be opened gives an empty string, not an error; filesAreCurrent relies on that
// for a missing marker.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes beside the target and renames, so a reader never sees half a file.
void writeFileAtomically(const std::filesystem::path& path, const std::string& text,
                         std::filesystem::perms perms)
{
    // The temporary file sits in the target's own directory because a rename replaces a file in
    // one step only within one file system.
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing here brings out write errors, such as a full disk, before the rename can
        // replace a good file.
        if (!out.flush())
            fail("cannot write " + temporary.string());
    }
    // Permissions are set before the rename, so the new file never appears under its final name
    // with the default mode.
    std::filesystem::permissions(temporary, perms);
    std::filesystem::rename(temporary, path);
}

std::string pemOf(EVP_PKEY* key)
{
    // The null cipher arguments leave the PEM unencrypted, so the server can load the key without
    // a passphrase.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("cannot encode the key");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The data pointer refers to memory owned by the BIO, so the text is copied out before the BIO
    // is freed on return.
    return std::string(data, static_cast<size_t>(size));
}

std::string pemOf(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        fail("cannot encode the certificate");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

void addExtension(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate because it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        fail("cannot build an extension");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores its own copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(extension);
}

void setRandomSerial(X509* certificate)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        fail("no random bytes");
    // BN_bin2bn reads big-endian, so the first byte holds the top bit: 0xe3 becomes 0x63. The
    // number stays below 2^127 and fits 16 bytes without a leading zero byte.
    bytes[0] &= 0x7f; // a positive serial number
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
}

CertPtr selfSignedCertificate(EVP_PKEY* key, const std::string& address)
{
    CertPtr certificate(X509_new());
    if (!certificate)
        fail("out of memory");
    // Versions count from zero, so 2 means X.509 v3, the version that allows the extensions added
    // below.
    X509_set_version(certificate.get(), 2);
    setRandomSerial(certificate.get());
    // Starting an hour in the past lets clients whose clocks run slightly behind accept a new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidDays * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Ostrel PDU simulator"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(address.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    // Clients that connect by IP address match it against this entry, not against the common name.
    addExtension(certificate.get(), NID_subject_alt_name, "IP:" + address);
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(certificate.get(), key, EVP_sha256()) == 0)
        fail("cannot sign the certificate");
    return certificate;
}

void makeFiles(const TlsCertificateFiles& files, const std::string& address)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot make a P-256 key");
    CertPtr certificate = selfSignedCertificate(key.get(), address);
    using std::filesystem::perms;
    writeFileAtomically(files.key, pemOf(key.get()), perms::owner_read | perms::owner_write);
    writeFileAtomically(files.certificate, pemOf(certificate.get()),
                        perms::owner_read | perms::owner_write | perms::group_read |
                            perms::others_read);
}

bool filesAreCurrent(const TlsCertificateFiles& files, const std::filesystem::path& marker)
{
    std::error_code error;
    if (!std::filesystem::exists(files.key, error) ||
        !std::filesystem::exists(files.certificate, error))
        return false;
    // The texts must match exactly: a missing or empty marker never equals a number, so it forces
    // a new pair.
    return readFile(marker) == std::to_string(files.generation);
}

} // namespace

long keyGeneration(SimDevice& device)
{
    // Anything but an integer inside an object counts as generation 0, so "3" as text or 2.5 gives
    // 0.
    return device.withState([](Json& state) -> long {
        auto keys = state.find("keys");
        if (keys == state.end() || !keys->is_object())
            return 0;
        auto generation = keys->find("generation");
        return generation != keys->end() && generation->is_number_integer()
                   ? generation->get<long>()
                   : 0;
    });
}

TlsCertificateFiles tlsCertificatePaths(SimDevice& device)
{
    const std::filesystem::path directory = device.keyDirectory();
    // The generation is read once, and the same number goes into the marker. If the state changes
    // meanwhile, the next call sees a difference and makes the pair again.
    TlsCertificateFiles files{directory / kKeyFile, directory / kCertificateFile,
                              keyGeneration(device)};
    const auto marker = directory / kGenerationFile;
    std::lock_guard lock(keyLock());
    if (filesAreCurrent(files, marker))
        return files;
    std::filesystem::create_directories(directory);
    makeFiles(files, device.address());
    writeFileAtomically(marker, std::to_string(files.generation),
                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return files;
}

} // namespace ostrel::sim
