import { expect, it } from "vitest";

import { deferred } from "../testSupport/fakeRestApi";
import { latestOnly } from "./latestOnly";

const orders = [
  [0, 1, 2],
  [0, 2, 1],
  [1, 0, 2],
  [1, 2, 0],
  [2, 0, 1],
  [2, 1, 0],
];

it.each(orders)("three loads answering in the order %i, %i, %i store only the last call's reply", async (...order) => {
  const sequence = latestOnly();
  const replies = [deferred<string>(), deferred<string>(), deferred<string>()];
  const stored: string[] = [];
  const loads = replies.map(async (reply) => {
    const isLatest = sequence.begin();
    const value = await reply.promise;
    if (isLatest()) stored.push(value);
  });
  for (const index of order) {
    replies[index]!.resolve(`reply ${index}`);
    await Promise.resolve();
  }
  await Promise.all(loads);
  expect(stored).toEqual(["reply 2"]);
});
