import { useRouteError } from "react-router-dom";
import { ErrorScreen } from "./ErrorScreen";

export function RouteError() {
  return <ErrorScreen error={useRouteError()} />;
}
