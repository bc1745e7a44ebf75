import { BarChart3, CircleAlert, CircleX, CloudUpload, Monitor, type LucideIcon } from 'lucide-react';

interface StatusLook {
  Icon: LucideIcon;
  colour: string;
  label: string;
  tooltip: string;
}

const MUTED = 'text-base-content/30';

const LOOKS: Record<string, StatusLook> = {
  'not-installed': { Icon: CircleAlert, colour: MUTED, label: 'Provider is not installed', tooltip: 'Not Installed - Provider directory not found' },
  disabled: { Icon: CircleX, colour: MUTED, label: 'Provider is disabled', tooltip: 'Disabled - Provider is turned off' },
  'local-only': { Icon: Monitor, colour: 'text-info', label: 'Provider is processing locally only', tooltip: 'Local Only - Sessions stored locally, no cloud sync' },
  'metrics-only': { Icon: BarChart3, colour: 'text-warning', label: 'Provider is collecting metrics only', tooltip: 'Metrics Only - Only metrics synced, transcripts stay local' },
  'full-sync': { Icon: CloudUpload, colour: 'text-success', label: 'Provider has full synchronization enabled', tooltip: 'Full Sync - Complete session data synced to cloud' },
};

const UNKNOWN: StatusLook = { Icon: CircleX, colour: MUTED, label: 'Provider status', tooltip: 'Unknown status' };

export const clampIconSize = (size: number) => Math.min(48, Math.max(12, size));

interface Props {
  status: string;
  size?: number;
  showTooltip?: boolean;
  className?: string;
  ariaLabel?: string;
}

export function ProviderStatusIcon({ status, size = 20, showTooltip = true, className = '', ariaLabel }: Props) {
  const { Icon, colour, label, tooltip } = LOOKS[status] ?? UNKNOWN;
  const side = clampIconSize(size);
  return (
    <span role="img" tabIndex={0} aria-label={ariaLabel ?? label} title={showTooltip ? tooltip : undefined} className={`inline-flex ${colour} ${className}`}>
      <Icon width={side} height={side} aria-hidden />
    </span>
  );
}
