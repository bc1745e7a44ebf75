// Views that are not built yet: their routes exist so that navigation and the tour work.

export function PlaceholderView({ title }: { title: string }) {
  return (
    <section className="rounded-lg bg-base-100 p-6 shadow">
      <h1 className="text-2xl font-semibold">{title}</h1>
    </section>
  );
}
