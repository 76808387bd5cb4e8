// The style sheets, in cascade order: the ground first, then each area's sheet
// beside its views (src/theme/tokens.test.ts holds this list to the files). An
// area's rule that overrides a shared one of the same weight comes later.
import "./theme/base.css";
import "./root/root.css";
import "./screens/screens.css";
import "./account/account.css";
import "./updates/updates.css";
import "./class/class.css";
import "./businesses/businesses.css";
import "./entities/entities.css";
import { render } from "preact";
import { App } from "./screens/App";

render(<App />, document.getElementById("root")!);
