export interface MonitorInfo {
  id: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  is_primary: boolean;
}

export interface DiscoveredDevice {
  id: string;
  name: string;
  ip: string;
  port: number;
  password_protected: boolean;
}
