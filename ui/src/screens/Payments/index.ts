export { Payments } from "./Payments";
