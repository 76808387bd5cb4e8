import { Component } from "preact";
import { shallowEqual } from "./useRootState";

// A view shown many times over (a row, a field): it renders again only when
// one of its props is another value than before, so that a parent's render
// costs the few that changed.
export abstract class PureView<P> extends Component<P> {
  shouldComponentUpdate(next: P): boolean {
    return !shallowEqual(next, this.props);
  }
}
