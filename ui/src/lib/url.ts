// Which addresses may be handed to the system's browser.

/** True for an absolute http or https address. */
export function isWebUrl(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

/** The maker's web site (the sidebar's credit line). */
export const MAKER_SITE = 'https://tolvanex.dev/';
/** The maker's instructions for updating by hand. */
export const UPDATE_HELP = 'https://tolvanex.dev/brimvale/setup/#update';
