#pragma once
// The relay's TLS identity: a self-signed ECDSA P-256 certificate made at
// start for the given host names, and the SHA-256 of its DER form that
// clients pin. GnuTLS objects are owned here and freed with the identity.

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::media {

class TlsIdentity {
 public:
  static base::Result<std::shared_ptr<TlsIdentity>> generate(const std::vector<std::string>& hostnames);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  gnutls_certificate_credentials_t credentials() const { return cred_; }
  const std::string& cert_sha256() const { return sha256_; }  // lowercase hex of the DER

 private:
  TlsIdentity() = default;
  gnutls_x509_privkey_t key_ = nullptr;
  gnutls_x509_crt_t crt_ = nullptr;
  gnutls_certificate_credentials_t cred_ = nullptr;
  std::string sha256_;
};

// Lowercase hex SHA-256 of a DER certificate.
std::string der_sha256_hex(const gnutls_datum_t& der);

}  // namespace vumo::media
