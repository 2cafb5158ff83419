#include "tests/fakes/mail/TestAuthority.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

evp_pkey_st* newKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const QByteArray& value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for subjectKey named commonName; issuer null means self-signed.
X509* newCertificate(EVP_PKEY* subjectKey, const QString& commonName, X509* issuer)
{
    static long serial = 1;
    X509* certificate = X509_new();
    check(certificate != nullptr, "certificate");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, subjectKey);
    X509_NAME* name = X509_get_subject_name(certificate);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
    addExtension(certificate, issuer ? issuer : certificate, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
    return certificate;
}

void sign(X509* certificate, EVP_PKEY* key)
{
    check(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
}

// What write puts into a memory BIO.
template <typename Write>
QByteArray pemOf(Write write)
{
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray certificateToPem(X509* certificate)
{
    return pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

QByteArray keyToPem(EVP_PKEY* key)
{
    return pemOf([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

QByteArray subjectAltNames(const QStringList& dnsNames, const QStringList& ipAddresses)
{
    QStringList entries;
    for (const QString& name : dnsNames)
        entries << QStringLiteral("DNS:") + name;
    for (const QString& address : ipAddresses)
        entries << QStringLiteral("IP:") + address;
    return entries.join(QLatin1Char(',')).toUtf8();
}

} // namespace

void TestAuthority::KeyDeleter::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

void TestAuthority::CertificateDeleter::operator()(x509_st* certificate) const
{
    X509_free(certificate);
}

TestAuthority::TestAuthority()
    : m_key(newKey())
{
    m_certificate.reset(newCertificate(m_key.get(), QStringLiteral("Mail Test Authority"), nullptr));
    addExtension(m_certificate.get(), m_certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(m_certificate.get(), m_certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(m_certificate.get(), m_key.get());
}

TestAuthority::~TestAuthority() = default;

QByteArray TestAuthority::certificatePem() const
{
    return certificateToPem(m_certificate.get());
}

void TestAuthority::writeCertificate(const QString& path) const
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly) && file.write(certificatePem()) > 0, "writing the authority file");
}

PemIdentity TestAuthority::issue(const QStringList& dnsNames, const QStringList& ipAddresses) const
{
    std::unique_ptr<evp_pkey_st, KeyDeleter> key(newKey());
    const QString commonName = dnsNames.isEmpty() ? ipAddresses.value(0) : dnsNames.first();
    std::unique_ptr<x509_st, CertificateDeleter> certificate(
        newCertificate(key.get(), commonName, m_certificate.get()));
    addExtension(certificate.get(), m_certificate.get(), NID_subject_alt_name, subjectAltNames(dnsNames, ipAddresses));
    addExtension(certificate.get(), m_certificate.get(), NID_ext_key_usage, "serverAuth");
    sign(certificate.get(), m_key.get());
    return { certificateToPem(certificate.get()), keyToPem(key.get()) };
}

PemIdentity TestAuthority::selfSigned(const QString& dnsName)
{
    std::unique_ptr<evp_pkey_st, KeyDeleter> key(newKey());
    std::unique_ptr<x509_st, CertificateDeleter> certificate(newCertificate(key.get(), dnsName, nullptr));
    addExtension(certificate.get(), certificate.get(), NID_subject_alt_name, subjectAltNames({ dnsName }, {}));
    sign(certificate.get(), key.get());
    return { certificateToPem(certificate.get()), keyToPem(key.get()) };
}
