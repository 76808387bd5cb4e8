// The paths of an entity list and of one entity.
import { pathParameter } from "../api/urls";

export const UNADDRESSABLE_CODE_TEXT = "This entity's code cannot be used in a request to the service.";

// A path segment of "." or ".." (escaped or not) is removed by URL resolution,
// and an empty one would address the list, so a code like that would address
// another resource: it is refused.
function segment(value: string): string {
  if (value === "" || /^(\.|%2e){1,2}$/i.test(value)) throw new Error(UNADDRESSABLE_CODE_TEXT);
  return pathParameter(value);
}

export function fundsPath(businessCode: string, fundId?: string): string {
  const base = `/api/class/businesses/${segment(businessCode)}/funds`;
  return fundId === undefined ? base : `${base}/${segment(fundId)}`;
}
