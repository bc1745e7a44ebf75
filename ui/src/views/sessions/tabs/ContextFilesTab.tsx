// Stand-in until the context files view lands: same name and props.
export function ContextFilesTab({ session }: { session: { sessionId: string; cwd: string }; fileContent: string | null; hideInfoBanner?: boolean }) {
  return (
    <div className="rounded-lg bg-base-100 p-6 text-sm opacity-70 shadow" data-testid="context-tab">
      Context files of {session.cwd}
    </div>
  );
}
