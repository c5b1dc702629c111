export function AppRoot() {
  return <div className="container" />;
}
