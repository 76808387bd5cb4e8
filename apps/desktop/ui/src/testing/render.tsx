// Mounting the whole console in jsdom and acting on it as a person would.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, expect } from "vitest";
import { App } from "../screens/App";
import type { ConsoleApp } from "../root/app";

let container: HTMLElement | null = null;

afterEach(() => {
  if (container) render(null, container);
  container?.remove();
  container = null;
});

export async function mountConsole(app: ConsoleApp): Promise<HTMLElement> {
  container = document.createElement("div");
  document.body.append(container);
  await act(async () => {
    render(<App console={app} />, container!);
  });
  return container;
}

export const byTestId = <E extends HTMLElement = HTMLElement>(id: string) =>
  container!.querySelector<E>(`[data-testid="${id}"]`);

export async function click(element: Element | null): Promise<void> {
  expect(element).not.toBeNull();
  await act(async () => {
    (element as HTMLElement).click();
  });
}

export async function press(element: Element, key: string): Promise<void> {
  await act(async () => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
}

export async function type(input: HTMLInputElement | null, value: string): Promise<void> {
  expect(input).not.toBeNull();
  await act(async () => {
    input!.value = value;
    input!.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}
