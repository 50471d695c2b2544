export interface Provider {
  slug: string;
  label: string;
  category: string;
  hue: number;
}

const rows: [string, string, string, number][] = [
  ["openai", "OpenAI", "ai", 160], ["anthropic", "Anthropic", "ai", 24], ["google-ai", "Google AI / Gemini", "ai", 210],
  ["huggingface", "Hugging Face", "ai", 45], ["cohere", "Cohere", "ai", 280], ["mistral", "Mistral AI", "ai", 20],
  ["replicate", "Replicate", "ai", 300], ["elevenlabs", "ElevenLabs", "ai", 0], ["aws", "AWS", "cloud", 30],
  ["gcp", "Google Cloud", "cloud", 210], ["azure", "Azure", "cloud", 205], ["cloudflare", "Cloudflare", "cloud", 30],
  ["digitalocean", "DigitalOcean", "cloud", 210], ["linode", "Linode / Akamai", "cloud", 120], ["oracle", "Oracle Cloud", "cloud", 0],
  ["vercel", "Vercel", "hosting", 222], ["netlify", "Netlify", "hosting", 180], ["railway", "Railway", "hosting", 270],
  ["render", "Render", "hosting", 190], ["fly", "Fly.io", "hosting", 280], ["heroku", "Heroku", "hosting", 265],
  ["cloudflare-pages", "Cloudflare Pages", "hosting", 30], ["github", "GitHub", "vcs", 222], ["gitlab", "GitLab", "vcs", 25],
  ["bitbucket", "Bitbucket", "vcs", 210], ["stripe", "Stripe", "payments", 255], ["paypal", "PayPal", "payments", 210],
  ["square", "Square", "payments", 0], ["athmovil", "ATH Móvil", "payments", 145], ["twilio", "Twilio", "comms", 0],
  ["sendgrid", "SendGrid", "comms", 210], ["mailgun", "Mailgun", "comms", 0], ["resend", "Resend", "comms", 0],
  ["postmark", "Postmark", "comms", 40], ["slack", "Slack", "comms", 0], ["discord", "Discord", "comms", 235],
  ["telegram", "Telegram", "comms", 200], ["supabase", "Supabase", "database", 152], ["postgres", "Postgres", "database", 205],
  ["mongodb", "MongoDB", "database", 130], ["redis", "Redis", "database", 0], ["planetscale", "PlanetScale", "database", 260],
  ["firebase", "Firebase", "database", 35], ["upstash", "Upstash", "database", 120], ["neon", "Neon", "database", 150],
  ["datadog", "Datadog", "monitoring", 286], ["sentry", "Sentry", "monitoring", 280], ["grafana", "Grafana", "monitoring", 30],
  ["notion", "Notion", "productivity", 0], ["linear", "Linear", "productivity", 255], ["airtable", "Airtable", "productivity", 40],
  ["figma", "Figma", "productivity", 280], ["auth0", "Auth0", "security", 15], ["okta", "Okta", "security", 210],
  ["1password", "1Password", "security", 212], ["shopify", "Shopify", "other", 120], ["docker", "Docker", "other", 213],
];

/** The known providers. */
export const providerCatalog: readonly Provider[] = rows.map(([slug, label, category, hue]) => ({ slug, label, category, hue }));

export function findProvider(slug: string | null | undefined): Provider | undefined {
  if (!slug) return undefined;
  const key = slug.trim().toLowerCase();
  return providerCatalog.find((p) => p.slug === key);
}

export function providerLabel(slug: string): string {
  return findProvider(slug)?.label ?? slug;
}

/** A stable hue for a slug that is not in the catalogue. */
export function slugHue(slug: string): number {
  let h = 0;
  for (let i = 0; i < slug.length; i++) h = (h * 31 + slug.charCodeAt(i)) % 360;
  return h;
}

export function providerInitials(slug: string): string {
  const parts = slug.split(/[^\p{L}\p{N}]+/u).filter((p) => p.length > 0);
  if (parts.length >= 2) return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase();
  const only = parts[0] ?? "";
  const two = Array.from(only).slice(0, 2).join("");
  return (two || "?").toUpperCase();
}

/** Category names in the catalogue's order; they are proper names and stay untranslated. */
export const providerCategories: readonly { id: string; name: string }[] = [
  { id: "ai", name: "AI" }, { id: "cloud", name: "Cloud" }, { id: "hosting", name: "Hosting" },
  { id: "vcs", name: "Version control" }, { id: "payments", name: "Payments" }, { id: "comms", name: "Comms & email" },
  { id: "database", name: "Database" }, { id: "monitoring", name: "Monitoring" }, { id: "productivity", name: "Productivity" },
  { id: "security", name: "Security" }, { id: "other", name: "Other" },
];

// Key and token prefixes as the vendors publish them, tried in this order
// (a more specific prefix before a wider one of the same vendor).
const valueForms: readonly [RegExp, string][] = [
  [/^sk-ant-/, "anthropic"],
  [/^sk-[A-Za-z0-9]/, "openai"],
  [/^(sk|rk|pk)_(live|test)_/, "stripe"],
  [/^gh[pousr]_/, "github"],
  [/^github_pat_/, "github"],
  [/^glpat-/, "gitlab"],
  [/^xox[baprs]-/, "slack"],
  [/^AKIA[A-Z0-9]{16}/, "aws"],
  [/^ASIA[A-Z0-9]{16}/, "aws"],
  [/^SG\.[A-Za-z0-9_-]{20,}/, "sendgrid"],
  [/^AC[0-9a-f]{32}/, "twilio"],
  [/^dop_v1_/, "digitalocean"],
  [/^sbp_/, "supabase"],
  [/^re_[A-Za-z0-9]/, "resend"],
  [/^key-[0-9a-f]{32}/, "mailgun"],
  [/^shpat_/, "shopify"],
  [/^eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\./, "supabase"],
];

// Words of a secret's name, each whole between "_" or the name's ends.
const word = (w: string) => new RegExp(`(?:^|_)(?:${w})(?:_|$)`);
const nameForms: readonly [RegExp, string][] = [
  [word("GITHUB|GH"), "github"], [word("GITLAB"), "gitlab"], [word("STRIPE"), "stripe"], [word("PAYPAL"), "paypal"],
  [word("AWS|S3"), "aws"], [word("VERCEL"), "vercel"], [word("NETLIFY"), "netlify"], [word("OPENAI"), "openai"],
  [word("ANTHROPIC|CLAUDE"), "anthropic"], [word("GEMINI|GOOGLE_AI"), "google-ai"], [word("SUPABASE"), "supabase"],
  [word("RAILWAY"), "railway"], [word("RENDER"), "render"], [word("CLOUDFLARE|CF"), "cloudflare"],
  [word("GCP|GOOGLE"), "gcp"], [word("AZURE"), "azure"], [word("TWILIO"), "twilio"], [word("SENDGRID"), "sendgrid"],
  [word("RESEND"), "resend"], [word("SLACK"), "slack"], [word("DISCORD"), "discord"], [word("NOTION"), "notion"],
  [word("LINEAR"), "linear"], [word("POSTGRES|PG|DATABASE"), "postgres"], [/(?:^|_)MONGO/, "mongodb"],
  [word("REDIS"), "redis"], [word("FIREBASE"), "firebase"], [word("SENTRY"), "sentry"], [word("DATADOG"), "datadog"],
  [word("SHOPIFY"), "shopify"], [word("DIGITALOCEAN|DO"), "digitalocean"],
];

/** The provider a secret's value or, failing that, its name suggests; null when none does. */
export function detectProvider(name: string, value?: string | null): string | null {
  const v = (value ?? "").trim();
  if (v) {
    for (const [form, slug] of valueForms) if (form.test(v)) return slug;
  }
  const n = name.trim().toUpperCase();
  if (!n) return null;
  for (const [form, slug] of nameForms) if (form.test(n)) return slug;
  return null;
}
