#!/usr/bin/env bash
# Provisions a machine (or a test's isolated home) for the signing service:
#   - makes a test GOST certification authority and user certificates with keys
#     (openssl with the GOST engine) in OUTDIR,
#   - puts the user certificates in the "MY" store folder and their keys in key
#     containers of the user (folders of mode 0700); the key of user2012pin is
#     protected by the test PIN (OLM_TEST_PIN, default 12345678): encrypted PKCS #8
#     (AES-256-CBC, key from the PIN by scrypt), its public key beside it in
#     public.pem and the marker file "pin",
#   - makes a time-stamping certificate (tsa.pem, tsa.key) for the stand-in
#     time-stamp authority olm-tsa, and trusts the test CA (store "ROOT"),
#   - registers the supported CSP names under HKLM\SOFTWARE\Microsoft\Cryptography\
#     Defaults\Provider (with olm-reg, when OLM_REG names it or it is on PATH) when
#     it may write that hive: as root (the hive /etc/olm/registry, then made readable
#     by every user, as the machine's part of the registry is on Windows), or with
#     OLM_REGISTRY_DIR (tests). Run as a user it says so at the start and does the
#     rest: signing needs no registered CSP; making keys and requests
#     (GenerateKeys, ReGenerateKeys) and the "test" action do.
# The user certificates name ${OLM_OCSP_URL:-http://127.0.0.1:50005/ocsp} as their
# OCSP responder (olm-tsa's default address).
# Usage: olm-crypto-provision OUTDIR
#        olm-crypto-provision --register-providers     (as root: the CSP names only)
# The store is ${XDG_DATA_HOME:-~/.local/share}/olm/certstore/MY, the containers
# ${XDG_DATA_HOME:-~/.local/share}/olm/keys/<name>/key.pem. Running it again makes
# new certificates and keys.
set -euo pipefail

usage="usage: olm-crypto-provision OUTDIR | olm-crypto-provision --register-providers"
REG=${OLM_REG:-$(command -v olm-reg || true)}
HKLM_DIR=/etc/olm/registry

# Whether this run may write the HKLM hive.
may_register() {
  [ -n "${OLM_REGISTRY_DIR:-}" ] && return 0
  [ "$(id -u)" -eq 0 ] && return 0
  [ -w "$HKLM_DIR/HKEY_LOCAL_MACHINE.db" ]
}

BASE='HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider'

# The supported CSPs, as the provider enumeration finds them.
register_providers() {
  local base=$BASE
  "$REG" add "$base\\Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider" /v Type /t REG_DWORD /d 75 /f >/dev/null
  "$REG" add "$base\\Infotecs Cryptographic Service Provider" /v Type /t REG_DWORD /d 2 /f >/dev/null
  if [ -z "${OLM_REGISTRY_DIR:-}" ] && [ "$(id -u)" -eq 0 ]; then
    # Every user's service reads the list; the hive holds no secret.
    chmod 755 /etc/olm "$HKLM_DIR"
    chmod 644 "$HKLM_DIR/HKEY_LOCAL_MACHINE.db"
  fi
  echo "olm-crypto-provision: криптопровайдеры зарегистрированы в HKLM"
}

case "${1:-}" in
  "") echo "$usage" >&2; exit 2 ;;
  --register-providers)
    [ -n "$REG" ] || { echo "olm-crypto-provision: нет программы olm-reg (пакет olm-tools)" >&2; exit 1; }
    may_register || { echo "olm-crypto-provision: записывать HKLM ($HKLM_DIR) может только root" >&2; exit 1; }
    register_providers
    exit 0 ;;
  -*) echo "$usage" >&2; exit 2 ;;
esac

REGISTER=1
if [ -z "$REG" ]; then
  REGISTER=0
  echo "olm-crypto-provision: нет программы olm-reg (пакет olm-tools): криптопровайдеры регистрироваться не будут" >&2
elif ! may_register; then
  REGISTER=0
  "$REG" query "$BASE\\Infotecs Cryptographic Service Provider" /v Type >/dev/null 2>&1 ||
  echo "olm-crypto-provision: криптопровайдеры регистрироваться не будут: их список в HKLM ($HKLM_DIR)" \
       "записывает только root. Подпись работает и без него; для GenerateKeys, ReGenerateKeys и" \
       "действия test выполните от root: olm-crypto-provision --register-providers" >&2
fi

OUT=$1
DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
STORE=$DATA_HOME/olm/certstore/MY
ROOTS=$DATA_HOME/olm/certstore/ROOT
export OLM_OCSP_URL=${OLM_OCSP_URL:-http://127.0.0.1:50005/ocsp}
KEYS=$DATA_HOME/olm/keys
umask 077
mkdir -p "$OUT" "$STORE" "$ROOTS" "$KEYS"
chmod 700 "$KEYS"
cd "$OUT"

ossl() { openssl "$@" 2>/dev/null >/dev/null || { echo "openssl $1 failed" >&2; openssl "$@" >&2; exit 1; }; }
newkey() { ossl genpkey -engine gost -algorithm "$1" -pkeyopt paramset:A -out "$2"; }

cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[user2012]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
extendedKeyUsage = clientAuth, emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always, issuer:always
crlDistributionPoints = cdp1, cdp2
authorityInfoAccess = OCSP;URI:$ENV::OLM_OCSP_URL
1.2.643.100.112 = ASN1:SEQUENCE:signtool_vipnet

[cdp1]
fullname = URI:http://crl.example.test/first.crl

[cdp2]
fullname = URI:http://crl2.example.test/second.crl

[signtool_vipnet]
signTool = FORMAT:UTF8,UTF8:ViPNet CSP 4.4
caTool = FORMAT:UTF8,UTF8:ViPNet Удостоверяющий центр 4
signToolCert = FORMAT:UTF8,UTF8:СФ/124-3433
caToolCert = FORMAT:UTF8,UTF8:СФ/128-3592

[user2001]
subjectKeyIdentifier = none
authorityKeyIdentifier = none
keyUsage = digitalSignature
extendedKeyUsage = clientAuth
crlDistributionPoints = URI:http://crl.example.test/only.crl
authorityInfoAccess = OCSP;URI:$ENV::OLM_OCSP_URL
1.2.643.100.112 = ASN1:SEQUENCE:signtool_cp
# The old basic constraints: the subject may act as an end entity only.
2.5.29.10 = DER:300403020640

[userpin]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
extendedKeyUsage = clientAuth, emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
authorityInfoAccess = OCSP;URI:$ENV::OLM_OCSP_URL
1.2.643.100.112 = ASN1:SEQUENCE:signtool_cp

[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[signtool_cp]
signTool = FORMAT:UTF8,UTF8:КриптоПро CSP 4.0
caTool = FORMAT:UTF8,UTF8:КриптоПро УЦ 2.0
signToolCert = FORMAT:UTF8,UTF8:СФ/124-2864
caToolCert = FORMAT:UTF8,UTF8:СФ/128-2983
CNF

# The certification authority (GOST R 34.10-2012, 256 bits).
newkey gost2012_256 ca.key
ossl req -engine gost -new -x509 -utf8 -key ca.key -md_gost12_256 -days 3650 -set_serial 0x01 \
  -subj "/C=RU/O=Тестовый УЦ/CN=Olm Test CA" -extensions ca -config ext.cnf -out ca.pem

# A user with every attribute the readings look at; names with the characters that
# the X.500 text must quote.
newkey gost2012_256 user2012.key
ossl req -engine gost -new -utf8 -key user2012.key -md_gost12_256 -out user2012.csr \
  -subj "/C=RU/ST=77 Москва/L=Москва/street=ул. Ленина, д. 1/O=ООО \"Ромашка\"/title=Главный бухгалтер/SN=Иванов/GN=Иван Иванович/CN=Иванов Иван Иванович/INN=007701234567/OGRN=1027700132195/emailAddress=ivanov@example.test/1.2.643.100.3=12345678901"
ossl x509 -engine gost -req -in user2012.csr -CA ca.pem -CAkey ca.key -md_gost12_256 \
  -days 365 -set_serial 0x0A0201 -extfile ext.cnf -extensions user2012 -out user2012.pem

# A GOST R 34.10-2001 user without authority key identifier, issued with CryptoPro.
newkey gost2001 user2001.key
ossl req -engine gost -new -utf8 -key user2001.key -md_gost94 -out user2001.csr \
  -subj "/C=RU/O=Org \\+ Partners/OU=Отдел #1/CN= Петров <Пётр>/1.2.643.3.131.1.1=7701234567"
ossl x509 -engine gost -req -in user2001.csr -CA ca.pem -CAkey ca.key -md_gost12_256 \
  -days 365 -set_serial 0x80FF -extfile ext.cnf -extensions user2001 -out user2001.pem

# A user whose key is protected by a PIN.
newkey gost2012_256 user2012pin.key
ossl req -engine gost -new -utf8 -key user2012pin.key -md_gost12_256 -out user2012pin.csr \
  -subj "/C=RU/O=ООО \"Ромашка\"/CN=Сидорова Анна Сергеевна"
ossl x509 -engine gost -req -in user2012pin.csr -CA ca.pem -CAkey ca.key -md_gost12_256 \
  -days 365 -set_serial 0x0A0301 -extfile ext.cnf -extensions userpin -out user2012pin.pem

# The time-stamp authority's certificate (for olm-tsa and the tests).
newkey gost2012_256 tsa.key
ossl req -engine gost -new -utf8 -key tsa.key -md_gost12_256 -out tsa.csr -subj "/C=RU/O=Тестовый УЦ/CN=Olm Test TSA"
ossl x509 -engine gost -req -in tsa.csr -CA ca.pem -CAkey ca.key -md_gost12_256 \
  -days 3650 -set_serial 0x7501 -extfile ext.cnf -extensions tsa -out tsa.pem

for c in ca user2012 user2001 user2012pin tsa; do ossl x509 -in $c.pem -outform DER -out $c.der; done

# The test CA is a trusted root of the user.
cp ca.pem "$ROOTS/olm-test-ca.pem"

# Store: the two user certificates; key containers named after them.
cp user2001.pem "$STORE/10-user2001.pem"
cp user2012.der "$STORE/20-user2012.cer"
for u in user2001 user2012; do
  mkdir -p "$KEYS/olm-test-$u"
  chmod 700 "$KEYS/olm-test-$u"
  cp $u.key "$KEYS/olm-test-$u/key.pem.tmp"
  mv "$KEYS/olm-test-$u/key.pem.tmp" "$KEYS/olm-test-$u/key.pem"
done
cp user2012pin.der "$STORE/30-user2012pin.cer"
PIN_CONTAINER=$KEYS/olm-test-user2012pin
mkdir -p "$PIN_CONTAINER"
chmod 700 "$PIN_CONTAINER"
printf '%s' "${OLM_TEST_PIN:-12345678}" > pin.txt
ossl pkcs8 -engine gost -topk8 -v2 aes-256-cbc -scrypt -in user2012pin.key -passout file:pin.txt \
  -out "$PIN_CONTAINER/key.pem.tmp"
rm -f pin.txt
ossl pkey -engine gost -in user2012pin.key -pubout -out "$PIN_CONTAINER/public.pem"
echo 0 > "$PIN_CONTAINER/exportable"
echo 1 > "$PIN_CONTAINER/pin"
mv "$PIN_CONTAINER/key.pem.tmp" "$PIN_CONTAINER/key.pem"

[ "$REGISTER" = 1 ] && register_providers
echo "olm-crypto-provision: сертификаты в $OUT, хранилище $STORE, контейнеры ключей $KEYS"
