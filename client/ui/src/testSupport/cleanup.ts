// Component tests draw into the one jsdom document: each test removes what it drew.

import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => cleanup());
