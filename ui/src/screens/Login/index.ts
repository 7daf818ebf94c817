export { Login, OFFLINE_WARNING } from "./Login";
export { signInBanner, signInErrorText, signInFailure, SIGN_IN_FAILED, SIGN_IN_OFFLINE, SIGN_IN_REFUSED } from "./sign-in-error";
