// The session holder and the hooks screens use to reach it.
export { SessionProvider, SESSION_AT_START, useSession, useBridge, useTill, type SessionApi, type TillState } from "./SessionProvider";
