"""Test certificates made at start-up (python3-cryptography), and the TLS contexts that serve
them. Every key is P-256; nothing is kept after the process ends."""

import datetime
import ipaddress
import os
import shutil
import ssl
import subprocess
import tempfile
from dataclasses import dataclass

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

# What a certificate of the test server is valid for: it listens on 127.0.0.1 only.
LOOPBACK = ("localhost", "127.0.0.1")
_DAY = datetime.timedelta(days=1)


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def _new_key():
    return ec.generate_private_key(ec.SECP256R1())


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _subject_names(hosts):
    names = []
    for host in hosts:
        try:
            names.append(x509.IPAddress(ipaddress.ip_address(host)))
        except ValueError:
            names.append(x509.DNSName(host))
    return x509.SubjectAlternativeName(names)


@dataclass(frozen=True)
class Identity:
    """A server certificate and its key, PEM."""
    cert_pem: bytes
    key_pem: bytes

    def server_context(self):
        """A TLS server context that presents this certificate."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # load_cert_chain reads only files; they go as soon as it has read them.
        with tempfile.TemporaryDirectory(prefix="corvellan-tls-") as folder:
            cert_file, key_file = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
            with open(cert_file, "wb") as f:
                f.write(self.cert_pem)
            with open(os.open(key_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
                f.write(self.key_pem)
            context.load_cert_chain(cert_file, key_file)
        return context


def _leaf(common_name, key, issuer_name, issuer_key, hosts, not_before, not_after, issuer_ski):
    builder = (x509.CertificateBuilder()
               .subject_name(_name(common_name))
               .issuer_name(issuer_name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before)
               .not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(
                   digital_signature=True, content_commitment=False, key_encipherment=False,
                   data_encipherment=False, key_agreement=False, key_cert_sign=False,
                   crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
               .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                              critical=False)
               .add_extension(_subject_names(hosts), critical=False)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                              critical=False))
    if issuer_ski is not None:
        builder = builder.add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(issuer_ski),
            critical=False)
    certificate = builder.sign(issuer_key, hashes.SHA256())
    return Identity(certificate.public_bytes(serialization.Encoding.PEM), _key_pem(key))


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


class CertificateAuthority:
    """A CA made on the spot; it signs server certificates."""

    def __init__(self, common_name):
        self._key = _new_key()
        now = _now()
        ski = x509.SubjectKeyIdentifier.from_public_key(self._key.public_key())
        self._certificate = (
            x509.CertificateBuilder()
            .subject_name(_name(common_name))
            .issuer_name(_name(common_name))
            .public_key(self._key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - _DAY)
            .not_valid_after(now + 30 * _DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(
                digital_signature=False, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                encipher_only=False, decipher_only=False), critical=True)
            .add_extension(ski, critical=False)
            .sign(self._key, hashes.SHA256()))
        self._ski = ski

    @property
    def cert_pem(self):
        return self._certificate.public_bytes(serialization.Encoding.PEM)

    def issue(self, hosts=LOOPBACK, not_before=None, not_after=None):
        """A server certificate for `hosts` (names or IP addresses), valid from a day ago for
        thirty days unless told otherwise."""
        now = _now()
        return _leaf("corvellan test server", _new_key(), self._certificate.subject, self._key,
                     hosts, not_before or now - _DAY, not_after or now + 30 * _DAY, self._ski)


def self_signed(hosts=LOOPBACK):
    """A server certificate that is its own issuer."""
    key = _new_key()
    now = _now()
    return _leaf("corvellan self-signed server", key, _name("corvellan self-signed server"), key,
                 hosts, now - _DAY, now + 30 * _DAY, None)


def hashed_folder(folder, *ca_pems):
    """Writes the CA certificates into `folder` and names them by subject hash with
    `openssl rehash`, as SSL_CERT_DIR wants them. Returns the folder."""
    os.makedirs(folder, exist_ok=True)
    for i, pem in enumerate(ca_pems):
        with open(os.path.join(folder, f"ca-{i}.pem"), "wb") as f:
            f.write(pem)
    subprocess.run(["openssl", "rehash", folder], check=True, capture_output=True)
    return folder


class TestPki:
    """What the suites and the --tls process need, written under `folder`: a trusted CA as a
    file (`ca_file`) and as a hashed folder (`ca_dir`), the server certificate it signs for
    the loopback names (`server`), and the certificates a client must refuse."""

    __test__ = False  # not a pytest test class

    def __init__(self, folder):
        self.folder = folder
        self.ca = CertificateAuthority("corvellan test CA")
        self.ca_file = os.path.join(folder, "ca.pem")
        with open(self.ca_file, "wb") as f:
            f.write(self.ca.cert_pem)
        self.ca_dir = hashed_folder(os.path.join(folder, "hashed"), self.ca.cert_pem)
        self.server = self.ca.issue()
        now = _now()
        self.refused = {
            "self-signed": self_signed(),
            "another host name": self.ca.issue(hosts=("other.example.test",)),
            "expired": self.ca.issue(not_before=now - 30 * _DAY, not_after=now - _DAY),
            "an unknown CA": CertificateAuthority("corvellan unknown CA").issue(),
        }

    @classmethod
    def in_temporary_folder(cls):
        """A TestPki in a new private folder; `remove()` deletes it."""
        return cls(tempfile.mkdtemp(prefix="corvellan-pki-"))

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)
