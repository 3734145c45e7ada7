import "./styles/index.css";

import { boot } from "./services/boot";

boot();
