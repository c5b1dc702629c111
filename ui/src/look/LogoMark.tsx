import { useId } from "react";

export function LogoMark({ size = 36 }: { size?: number }) {
  const id = useId().replace(/:/g, "");
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 40 40"
      aria-hidden="true"
      style={{ filter: "drop-shadow(0 4px 10px rgba(255, 91, 166, 0.35))", flex: "none" }}
    >
      <defs>
        <linearGradient id={`lg${id}`} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ff5ba6" />
          <stop offset="1" stopColor="#ff7a59" />
        </linearGradient>
      </defs>
      <rect x="0" y="0" width="40" height="40" rx="11.5" fill={`url(#lg${id})`} />
      <g stroke="#fff" strokeWidth="2.4" strokeLinecap="round" fill="#fff">
        <line x1="12" y1="20" x2="27.5" y2="12.5" />
        <line x1="12" y1="20" x2="27.5" y2="27.5" />
        <circle cx="12" cy="20" r="4.3" stroke="none" />
        <circle cx="28" cy="12" r="3.2" stroke="none" />
        <circle cx="28" cy="28" r="3.2" stroke="none" />
      </g>
    </svg>
  );
}
