export function BackgroundFx() {
  return (
    <div className="bg-fx" aria-hidden="true">
      <div className="blob blob-a" />
      <div className="blob blob-b" />
      <div className="blob blob-c" />
      <div className="float-shape shape-ring" />
      <div className="float-shape shape-square" />
      <svg className="float-shape shape-dots" viewBox="0 0 74 24" fill="currentColor">
        <circle cx="12" cy="12" r="9" />
        <circle cx="37" cy="12" r="9" />
        <circle cx="62" cy="12" r="9" />
      </svg>
    </div>
  );
}
