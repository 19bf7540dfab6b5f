"""A running ``vortad run`` with its web server on a free port, for the web tests.

    service = start_service(tmp_path)        # the port: service.web_port; stopped by the fixture's end
    service = start_service(tmp_path, env={"NAME": "value"})   # arguments and keywords go to Service
    target = authorize_target("de-DE")        # the sign-in page's address as the app opens it
"""

import re
import sys
from pathlib import Path
from urllib.parse import urlencode

sys.path.insert(0, str(Path(__file__).parents[1] / "startup"))
from service import Service  # noqa: E402

LISTENING = re.compile(r"Web server listening on 127\.0\.0\.1:(\d+)")


def web_port(service):
    for level, target, message in service.records():
        match = LISTENING.fullmatch(message)
        if target == "morvik::actor::web" and match:
            return int(match[1])
    return None


def start_service(tmp_path, *args, **kwargs):
    service = Service(tmp_path, "-c", tmp_path / "vortad.toml", *args, **kwargs)
    service.wait_for(lambda: web_port(service) is not None, "the web server's port")
    service.web_port = web_port(service)
    return service


def authorize_target(lang, **query):
    """/oidc/authorize with the app's five keys (the language's, the rest defaults unless given)."""
    keys = {"session_id": "1", "lang": lang, "account_domain": "acme.example", "gateway_address": "print.example",
            "registration": "false"}
    keys.update(query)
    return "/oidc/authorize?" + urlencode(keys)
