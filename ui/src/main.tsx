import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { getBridgeClient } from "./bridge/client";
import { App } from "./App";
import "./styles.css";

const client = getBridgeClient();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App client={client} />
  </StrictMode>,
);
