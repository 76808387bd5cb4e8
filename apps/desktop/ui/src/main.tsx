import { render } from "preact";
import { App } from "./screens/App";
import { quitOnCloseRequest } from "./shell/quit";

render(<App />, document.getElementById("root")!);
// Without the listener the shell closes the window at once, as it did before.
void quitOnCloseRequest().catch(() => undefined);
