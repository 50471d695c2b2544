/** The brand mark: a keyhole between two curly braces. */
export function KeyholeMark({ size = 20, unlocking = false, className = "" }: { size?: number; unlocking?: boolean; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" className={className} aria-hidden="true" focusable="false">
      <g transform="translate(16 16) scale(0.26)">
        <g fill="none" stroke="currentColor" strokeWidth={8} strokeLinecap="round" strokeLinejoin="round">
          <path d="M -30 -50 C -44 -50 -44 -40 -44 -28 L -44 -12 C -44 -5 -48 0 -56 0 C -48 0 -44 5 -44 12 L -44 28 C -44 40 -44 50 -30 50" />
          <path d="M 30 -50 C 44 -50 44 -40 44 -28 L 44 -12 C 44 -5 48 0 56 0 C 48 0 44 5 44 12 L 44 28 C 44 40 44 50 30 50" />
        </g>
        <g className={`keyhole-fill${unlocking ? " is-unlocking" : ""}`}>
          <circle cx={0} cy={-7} r={13} />
          <path d="M -6 0 L 6 0 L 11 30 L -11 30 Z" />
        </g>
      </g>
    </svg>
  );
}
