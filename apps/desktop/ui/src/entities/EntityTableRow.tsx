import { PureView } from "../root/PureView";
import type { EntityRow } from "../root/entityState";
import { rowCells } from "./columns";
import { entityKey, rowOccurrence } from "./rows";

interface RowProps {
  row: EntityRow;
  index: number;
  multiple: boolean;
  // The open entity's row.
  selected: boolean;
  // The row the keyboard reaches the table on (the one Tab stop of the rows).
  active: boolean;
}

// One entity. A keystroke of the search renders the table again; a row
// renders again only when what it shows changed. The table hears its clicks
// and keys.
export class EntityTableRow extends PureView<RowProps> {
  render({ row, index, multiple, selected, active }: RowProps) {
    return (
      <tr
        class={selected ? "selected" : undefined}
        tabIndex={active ? 0 : -1}
        aria-rowindex={index + 2}
        aria-selected={selected}
        data-index={index}
        data-entity-key={entityKey(row)}
        data-occurrence={rowOccurrence(row) || undefined}
      >
        {/* dir="auto": a right-to-left name reads right to left. */}
        {rowCells(row, multiple).map((text, column) => (
          <td key={column} dir="auto" title={text}>
            {text}
          </td>
        ))}
      </tr>
    );
  }
}
