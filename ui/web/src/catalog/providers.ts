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
