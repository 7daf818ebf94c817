// An honest stand-in for a till screen that does not exist yet.
export function NotBuilt({ title }: { title: string }) {
  return (
    <section className="card narrow not-built">
      <h2>{title}</h2>
      <p>This screen is not built yet.</p>
    </section>
  );
}
