// A project's git remote as a web address that may be opened: ssh remotes (scp-style or ssh://)
// map to their https page; anything else that is not http(s) is never opened.

const SCP_STYLE = /^(?:[\w.-]+@)?([\w-]+(?:\.[\w-]+)+):(?!\/)([\w./~-]+)$/;
const SSH_URL = /^(?:git\+)?ssh:\/\/(?:[^@/]+@)?([^/:]+)(?::\d+)?\/([\w./~-]+)$/;

const withoutGitSuffix = (path: string) => path.replace(/\/+$/, '').replace(/\.git$/, '');

export function repositoryWebUrl(remote: string | null | undefined): string | null {
  const address = remote?.trim();
  if (!address) return null;
  if (/^https?:\/\//i.test(address)) {
    try {
      return new URL(address).href;
    } catch {
      return null;
    }
  }
  const ssh = SSH_URL.exec(address) ?? SCP_STYLE.exec(address);
  return ssh ? `https://${ssh[1]}/${withoutGitSuffix(ssh[2])}` : null;
}

/** The address as the views write it: without the scheme and a leading "www.". */
export const repositoryLabel = (address: string) => address.replace(/^https?:\/\//i, '').replace(/^www\./i, '');
