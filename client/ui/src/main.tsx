import "./styles/index.css";
import "./styles/workspace.css";
import "./styles/overlays.css";

import { boot } from "./services/boot";

boot();
