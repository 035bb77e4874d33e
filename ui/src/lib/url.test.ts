// Only http and https addresses leave the page.
import { describe, expect, it } from 'vitest';
import { isWebUrl } from './url';

describe('external addresses', () => {
  it.each([
    { url: 'https://umod.org/plugins/kits', ok: true },
    { url: 'http://example.com', ok: true },
    { url: 'HTTPS://EXAMPLE.COM/', ok: true },
    { url: 'file:///etc/passwd', ok: false },
    { url: 'javascript:alert(1)', ok: false },
    { url: 'steam://run/252490', ok: false },
    { url: '/relative/path', ok: false },
    { url: '', ok: false },
  ])('$url', ({ url, ok }) => {
    expect(isWebUrl(url)).toBe(ok);
  });
});
