import { useEffect, useState } from "react";

// The clock a screen draws against ("2 min ago", a countdown), moved on every
// `ms` while `running`; held still otherwise.
export function useNow(ms: number, running = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), ms);
    return () => window.clearInterval(timer);
  }, [ms, running]);
  return now;
}
