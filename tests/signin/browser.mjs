// Headless Debian Chromium driven by playwright-core, as a user signing in: opens the address, signs in on
// the provider's pages (its login form, then its consent), and stops at the first page whose address starts
// with one of the given prefixes (or any page that is neither the provider's login nor consent).
//
//   node browser.mjs '{"url": "...", "login": "ann", "stop_at": ["http://127.0.0.1:N/"]}'
//   prints one JSON line {"url": ..., "status": ..., "text": ..., "visited": [...]}.
// The tools live in tests/npm (ES modules resolve from the importing file, not NODE_PATH).
import { chromium } from "../npm/node_modules/playwright-core/index.mjs";

const settings = JSON.parse(process.argv[2]);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const visited = [];
try {
  const page = await browser.newPage();
  page.on("request", (request) => { if (request.isNavigationRequest()) visited.push(request.url()); });
  let response = await page.goto(settings.url);
  const stops = settings.stop_at || [];
  for (let step = 0; step < 6; step += 1) {
    if (stops.some((s) => page.url().startsWith(s))) break;
    const login = await page.$('input[name="login"]');
    if (login) {
      await login.fill(settings.login);
      await page.fill('input[name="password"]', "any password");
    } else if (!(await page.$('form button[type="submit"]'))) {
      break;
    }
    [response] = await Promise.all([page.waitForNavigation(), page.click('form button[type="submit"]')]);
  }
  const text = await page.evaluate(() => document.documentElement.outerHTML);
  console.log(JSON.stringify({ url: page.url(), status: response ? response.status() : null, text, visited }));
} finally {
  await browser.close();
}
