"""A certificate authority for one test and the server certificates it issues, made with the openssl command
line in a directory of the test's own."""

import secrets
import subprocess
from pathlib import Path

CURVE = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _openssl(directory, *args):
    subprocess.run(["openssl", *map(str, args)], cwd=directory, check=True, capture_output=True)


class TestCA:
    __test__ = False  # not a test class, whatever pytest guesses from the name

    def __init__(self, directory, days=2, reuse=False):
        """A new CA whose certificates last `days`; with `reuse`, the one the directory holds already, if any."""
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.cert = self.directory / "ca.pem"
        self.key = self.directory / "ca.key"
        self.days = str(days)
        if reuse and self.cert.exists() and self.key.exists():
            return
        _openssl(self.directory, "req", "-x509", *CURVE, "-keyout", self.key, "-out", self.cert, "-days", self.days,
                 "-subj", "/CN=VORTA test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def issue(self, name, *hosts):
        """A server certificate and its key for the host names and IP addresses given: (cert, key) paths."""
        cert, key, request = (self.directory / f"{name}.{ext}" for ext in ("pem", "key", "csr"))
        extensions = self.directory / f"{name}.ext"
        names = ",".join(f"IP:{h}" if h.replace(".", "").isdigit() else f"DNS:{h}" for h in hosts)
        extensions.write_text(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\n"
                              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        _openssl(self.directory, "req", *CURVE, "-keyout", key, "-out", request, "-subj", f"/CN={hosts[0]}")
        _openssl(self.directory, "x509", "-req", "-in", request, "-CA", self.cert, "-CAkey", self.key,
                 "-set_serial", str(secrets.randbits(63)), "-days", self.days, "-extfile", extensions, "-out", cert)
        return cert, key

    def issue_client(self, name):
        """A client certificate and its key, for a key store of the client's TLS identity: (cert, key) paths."""
        cert, key, request = (self.directory / f"{name}.{ext}" for ext in ("pem", "key", "csr"))
        extensions = self.directory / f"{name}.ext"
        extensions.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                              "extendedKeyUsage=clientAuth\n")
        _openssl(self.directory, "req", *CURVE, "-keyout", key, "-out", request, "-subj", f"/CN={name}")
        _openssl(self.directory, "x509", "-req", "-in", request, "-CA", self.cert, "-CAkey", self.key,
                 "-set_serial", str(secrets.randbits(63)), "-days", self.days, "-extfile", extensions, "-out", cert)
        return cert, key

    def keystore(self, name, password, legacy=False):
        """A PKCS#12 key store made by `openssl pkcs12 -export` with a client identity of this CA and the CA
        as its chain; `legacy` seals it with the old algorithms (RC2, 3DES) of older stores."""
        cert, key = self.issue_client(name)
        out = self.directory / f"{name}.p12"
        _openssl(self.directory, "pkcs12", "-export", *(["-legacy"] if legacy else []), "-in", cert, "-inkey", key,
                 "-certfile", self.cert, "-passout", f"pass:{password}", "-out", out)
        return out

    def der(self):
        """The CA certificate in DER."""
        out = self.directory / "ca.der"
        _openssl(self.directory, "x509", "-in", self.cert, "-outform", "DER", "-out", out)
        return out
