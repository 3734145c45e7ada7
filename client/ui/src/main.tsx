import "./styles/index.css";
import "./styles/workspace.css";
import "./styles/overlays.css";

import { boot } from "./app/boot";

boot();
