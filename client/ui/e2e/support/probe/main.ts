import { exposed } from "./exposed";

window.probe = exposed;
