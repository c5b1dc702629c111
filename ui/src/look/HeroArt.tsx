export function HeroArt() {
  return (
    <svg className="hero-art" viewBox="0 0 420 330" role="img" aria-label="Remote desktop illustration">
      <defs>
        <linearGradient id="ha-win" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#fff6fa" />
          <stop offset="1" stopColor="#ffe9f1" />
        </linearGradient>
        <linearGradient id="ha-acc" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ff5ba6" />
          <stop offset="1" stopColor="#ff7a59" />
        </linearGradient>
      </defs>
      <rect x="180" y="268" width="60" height="26" rx="4" fill="#f3c7d9" />
      <rect x="140" y="292" width="140" height="10" rx="5" fill="#f3c7d9" />
      <rect x="40" y="40" width="340" height="232" rx="18" fill="url(#ha-win)" stroke="#ff5ba6" strokeWidth="3" />
      <circle cx="66" cy="64" r="6" fill="#ff6b6b" />
      <circle cx="86" cy="64" r="6" fill="#f5c518" />
      <circle cx="106" cy="64" r="6" fill="#39d353" />
      <rect x="66" y="100" width="180" height="12" rx="6" fill="#ffc2da" />
      <rect x="66" y="124" width="240" height="10" rx="5" fill="#ffd9e7" />
      <rect x="66" y="144" width="210" height="10" rx="5" fill="#ffd9e7" />
      <rect x="66" y="190" width="110" height="34" rx="17" fill="url(#ha-acc)" />
      <path className="ha-float" d="M250 170 l0 48 l12 -12 l10 22 l8 -4 l-10 -21 l17 0 z" fill="#ff3d92" stroke="#fff" strokeWidth="2" />
      <circle className="ha-pulse" cx="362" cy="52" r="30" fill="#ff5ba6" opacity="0.5" />
      <g transform="translate(344 32)">
        <rect x="4" y="16" width="28" height="22" rx="5" fill="url(#ha-acc)" />
        <path d="M10 16 v-5 a8 8 0 0 1 16 0 v5" fill="none" stroke="#ff3d92" strokeWidth="3.5" />
      </g>
      <circle className="ha-float" cx="24" cy="120" r="7" fill="#ff8a63" />
      <circle className="ha-float" cx="400" cy="200" r="6" fill="#ff5ba6" />
      <circle className="ha-float" cx="110" cy="20" r="5" fill="#8b5cf6" />
    </svg>
  );
}
