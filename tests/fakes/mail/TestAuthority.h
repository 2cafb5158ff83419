#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

struct evp_pkey_st;
struct x509_st;

// A certificate and its private key, both PEM.
struct PemIdentity {
    QByteArray certificate;
    QByteArray key;
};

// A certificate authority made up for one test run (EC P-256, valid one day),
// plus self-signed certificates, for servers that tests trust or distrust.
class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();

    QByteArray certificatePem() const;
    // Writes the authority's certificate where a client can be told to trust it.
    void writeCertificate(const QString& path) const;
    // A server certificate signed by this authority for the given host names
    // and IP addresses.
    PemIdentity issue(const QStringList& dnsNames, const QStringList& ipAddresses = {}) const;
    // A certificate for dnsName that signs itself and is trusted by nobody.
    static PemIdentity selfSigned(const QString& dnsName);

private:
    struct KeyDeleter {
        void operator()(evp_pkey_st* key) const;
    };
    struct CertificateDeleter {
        void operator()(x509_st* certificate) const;
    };
    std::unique_ptr<evp_pkey_st, KeyDeleter> m_key;
    std::unique_ptr<x509_st, CertificateDeleter> m_certificate;
};
