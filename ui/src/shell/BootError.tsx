// The screen of a till whose local database could not be opened: nothing else
// is drawn, and there is no button. It says where the file is, that nothing
// has been lost, and gives support the exact failure.
export function BootError({ bootError, dbPath, version }: { bootError: string; dbPath: string | null; version: string | null }) {
  return (
    <div className="centred-page">
      <section className="card narrow boot-error">
        <h1>Kovo cannot start</h1>
        <p className="banner bad">Could not open the local database.</p>
        <p>
          The local database at <code>{dbPath ?? "kovo.db"}</code> could not be opened. Nothing entered on this computer has been lost — if that
          file exists, it still holds any bills waiting to sync. Send it to support rather than deleting it.
        </p>
        <p>{`Details for support (version ${version ?? "unknown"}):`}</p>
        <pre className="boot-details">{bootError}</pre>
      </section>
    </div>
  );
}
