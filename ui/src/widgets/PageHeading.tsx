/** A page's title with its one-line description. */
export function PageHeading({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <div>
      <h1 className="text-2xl font-semibold">{title}</h1>
      <p className="opacity-70">{subtitle}</p>
    </div>
  );
}
