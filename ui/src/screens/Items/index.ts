export { Items } from "./Items";
