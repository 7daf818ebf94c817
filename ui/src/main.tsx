import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { getBridgeClient } from "./bridge/client";
import { App } from "./App";
import { LoaderProvider } from "./data";
import { SessionProvider } from "./session";
import "./status/status.css";
import "./styles.css";

const client = getBridgeClient();

// The session holder wraps everything, so it exists before the first screen.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <SessionProvider client={client}>
      <LoaderProvider>
        <App />
      </LoaderProvider>
    </SessionProvider>
  </StrictMode>,
);
