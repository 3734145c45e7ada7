// Component tests draw into the one jsdom document: each test removes what it drew.

import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// waitFor and findBy* wait for a condition; a second is too short a bound on
// a busy machine, where a redraw can wait that long for the processor.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => cleanup());
