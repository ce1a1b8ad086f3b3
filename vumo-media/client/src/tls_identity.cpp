#include "vumo/media/tls_identity.hpp"

#include <ctime>
#include <span>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"

namespace vumo::media {

namespace {

base::Error gnutls_failure(const char* what, int rv) { return base::Err("{}: {}", what, gnutls_strerror(rv)); }

}  // namespace

std::string der_sha256_hex(const gnutls_datum_t& der) {
  return base::to_hex(base::sha256(std::span<const uint8_t>(der.data, der.size)));
}

TlsIdentity::~TlsIdentity() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
  if (crt_) gnutls_x509_crt_deinit(crt_);
  if (key_) gnutls_x509_privkey_deinit(key_);
}

base::Result<std::shared_ptr<TlsIdentity>> TlsIdentity::generate(const std::vector<std::string>& hostnames) {
  std::shared_ptr<TlsIdentity> id(new TlsIdentity());
  int rv = gnutls_x509_privkey_init(&id->key_);
  if (rv < 0) return gnutls_failure("key init", rv);
  rv = gnutls_x509_privkey_generate(id->key_, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv < 0) return gnutls_failure("key generation", rv);
  rv = gnutls_x509_crt_init(&id->crt_);
  if (rv < 0) return gnutls_failure("certificate init", rv);
  gnutls_x509_crt_t crt = id->crt_;
  uint8_t serial[16];
  base::fill_random(serial);
  serial[0] &= 0x7f;  // a positive serial number
  const time_t now = std::time(nullptr);
  const std::string cn = hostnames.empty() ? std::string("localhost") : hostnames.front();
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) < 0 ||
      (rv = gnutls_x509_crt_set_serial(crt, serial, sizeof serial)) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 14 * 24 * 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(),
                                          static_cast<unsigned>(cn.size()))) < 0 ||
      (rv = gnutls_x509_crt_set_key(crt, id->key_)) < 0 ||
      (rv = gnutls_x509_crt_set_basic_constraints(crt, 0, -1)) < 0 ||
      (rv = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE)) < 0) {
    return gnutls_failure("certificate fields", rv);
  }
  for (const std::string& name : hostnames) {
    rv = gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, name.data(), static_cast<unsigned>(name.size()),
                                              GNUTLS_FSAN_APPEND);
    if (rv < 0) return gnutls_failure("certificate host name", rv);
  }
  rv = gnutls_x509_crt_sign2(crt, crt, id->key_, GNUTLS_DIG_SHA256, 0);
  if (rv < 0) return gnutls_failure("certificate signing", rv);
  gnutls_datum_t der{};
  rv = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der);
  if (rv < 0) return gnutls_failure("certificate export", rv);
  id->sha256_ = der_sha256_hex(der);
  gnutls_free(der.data);
  rv = gnutls_certificate_allocate_credentials(&id->cred_);
  if (rv < 0) return gnutls_failure("credentials", rv);
  rv = gnutls_certificate_set_x509_key(id->cred_, &id->crt_, 1, id->key_);
  if (rv < 0) return gnutls_failure("credentials key", rv);
  return id;
}

}  // namespace vumo::media
