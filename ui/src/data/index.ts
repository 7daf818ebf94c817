export { LoaderProvider, createLoaderClient, useLoad, useReloadAll, type Loaded, type LoadOptions } from "./loader";
export { useNow } from "./now";
export { errorWords, refusalText, withFullStop, type ErrorWords } from "./words";
