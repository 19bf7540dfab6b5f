// A real OpenID provider on loopback for the sign-in tests: the npm package oidc-provider with one client,
// discovery, PKCE (S256 only) required of every authorization request unless pkce_required is false, the
// authorization-code and refresh grants, and its own login and consent pages (any user name, any password).
//
//   node provider.mjs '{"client_id": "...", "client_secret": null, "redirect_uris": ["http://127.0.0.1:N/cb"],
//                       "always_refresh": true, "access_ttl": 600, "pkce_required": true,
//                       "cancel_subcode": false, "select_account": false}'
//   access_ttl (seconds, 600 unless given) is the lifetime of the access and ID tokens it issues.
//   native: the client is a native application, whose loopback redirect addresses match on any port (as the
//   Microsoft identity platform's public clients do), for a service whose port is not known in advance.
//   Each page served is announced too, as {"event": "page", "path": "...", "status": N}.
//   cancel_subcode: a sign-in the user cancels (the pages' "[ Cancel ]") comes back as the Microsoft identity
//   platform sends it, access_denied with error_subcode=cancel.
//   select_account: takes prompt=select_account (which it does not know) as prompt=login.
//   prints one JSON line {"issuer": "http://127.0.0.1:<port>"} once it listens on a free port; stops when its
//   standard input closes. Each token issued is announced as a JSON line {"event": "...", ...}.
import http from "node:http";
// The tools live in tests/npm (ES modules resolve from the importing file, not NODE_PATH).
import Provider from "../npm/node_modules/oidc-provider/lib/index.js";

const settings = JSON.parse(process.argv[2]);
const server = http.createServer();
server.listen(0, "127.0.0.1", () => {
  const issuer = `http://127.0.0.1:${server.address().port}`;
  const client = {
    client_id: settings.client_id,
    redirect_uris: settings.redirect_uris,
    grant_types: ["authorization_code", "refresh_token"],
    response_types: ["code"],
    token_endpoint_auth_method: settings.client_secret ? "client_secret_post" : "none",
  };
  if (settings.native) client.application_type = "native";
  if (settings.client_secret) client.client_secret = settings.client_secret;
  const provider = new Provider(issuer, {
    clients: [client],
    pkce: { methods: ["S256"], required: () => settings.pkce_required ?? true },
    scopes: ["openid", "offline_access", "profile", "email"],
    claims: { openid: ["sub"], email: ["email"], profile: ["name"] },
    findAccount: async (ctx, id) => ({
      accountId: id,
      claims: async () => ({ sub: id, email: `${id}@acme.example`, name: id }),
    }),
    // A provider that gives every client with the grant a refresh token, whatever the prompt. As OpenID
    // Connect has it, offline_access stays granted only under prompt=consent: after prompt=login the refresh
    // token comes without it, and a refresh that asks for it again is refused (invalid_scope).
    issueRefreshToken: settings.always_refresh
      ? async (ctx, c) => c.grantTypeAllowed("refresh_token")
      : undefined,
    ttl: { AccessToken: settings.access_ttl ?? 600, IdToken: settings.access_ttl ?? 600, RefreshToken: 3600, Interaction: 600, Session: 600, Grant: 600 },
  });
  provider.on("grant.success", (ctx) => {
    const body = ctx.oidc.params || {};
    console.log(JSON.stringify({ event: "grant.success", grant_type: body.grant_type }));
  });
  provider.on("grant.error", (ctx, error) => {
    console.log(JSON.stringify({ event: "grant.error", error: error.error, description: error.error_description }));
  });
  provider.on("authorization.error", (ctx, error) => {
    console.log(JSON.stringify({ event: "authorization.error", error: error.error, description: error.error_description }));
  });
  provider.use(async (ctx, next) => {
    await next();
    if (ctx.method === "GET") console.log(JSON.stringify({ event: "page", path: ctx.path, status: ctx.status }));
  });
  if (settings.cancel_subcode) {
    provider.use(async (ctx, next) => {
      await next();
      const location = ctx.response.get("Location");
      if (!location) return;
      const target = new URL(location, "http://relative.invalid");
      // A native client's loopback address matches on any port.
      const same = (uri) => {
        const registered = new URL(uri);
        return registered.protocol === target.protocol && registered.hostname === target.hostname
          && registered.pathname === target.pathname && (settings.native || registered.port === target.port);
      };
      if (settings.redirect_uris.some(same) && target.searchParams.get("error") === "access_denied") {
        target.searchParams.set("error_subcode", "cancel");
        ctx.redirect(target.href);
      }
    });
  }
  if (settings.select_account) {
    // Microsoft's and Google's prompt=select_account shows their account chooser; this provider has none, and
    // its login page is where the user picks the account.
    provider.use(async (ctx, next) => {
      if (ctx.path === "/auth" && ctx.query.prompt) {
        const prompts = ctx.query.prompt.split(" ").map((p) => (p === "select_account" ? "login" : p));
        ctx.query = { ...ctx.query, prompt: [...new Set(prompts)].join(" ") };
      }
      await next();
    });
  }
  server.on("request", provider.callback());
  console.log(JSON.stringify({ issuer }));
});
process.stdin.resume();
process.stdin.on("end", () => process.exit(0));
