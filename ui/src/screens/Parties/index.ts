export { Parties } from "./Parties";
