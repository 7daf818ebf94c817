export { Stock } from "./Stock";
