// The directory panel's state, operations and timers. The panel lives only
// while its tab is shown: every load stops when it goes, and answers that
// arrive after that (or after a change of what a load was started for) are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, type Bridge } from "../bridge";
import { useLatest } from "../shared/useLatest";
import { usePoll, type Alive } from "../shared/usePoll";
import { storageGet, storageRemove, storageSet } from "../storage";
import * as dir from "./client";
import type { DirectoryDevice, DirectorySession, EnrollmentStatus, OrgInfo, PendingDevice } from "./client";
import { NEW_GROUP_CHOICE, pcName } from "./devices";
import {
  clearDirectorySession,
  loadDirectorySession,
  saveDirectorySession,
  storeAdminConnectPassword,
  storedAdminPassword,
} from "./session";

export const ENROLLMENT_KEY = "pellox_enrollment";
export const HEALTH_DELAY_MS = 500;
export const DEVICES_EVERY_MS = 30_000;
export const ADMIN_EVERY_MS = 30_000;
export const ENROLLMENT_EVERY_MS = 20_000;

export const ID_NOT_READY = "This PC's Pellox ID isn't ready yet — try again in a moment.";
export const LEAVE_QUESTION = "Leave this organization? This removes this PC from its directory.";
export const REMOVE_QUESTION = "Remove this device from the organization?";
export const NEW_GROUP_QUESTION = "New group name (e.g. Servers, Admin PCs):";

export type FormMode = "login" | "signup" | "join";
export type Reachable = "unknown" | "yes" | "no";

export interface OrgDirectoryProps {
  baseUrl: string;
  onBaseUrlChange: (url: string) => void;
  myPelloxId: string;
  defaultDeviceName: string;
  onSession: (token: string | null) => void;
  onConnect: (pelloxId: string, token: string, adminPassword: string | null) => void;
}

const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function readEnrollment(): { device_id?: unknown; pellox_id?: unknown } | null {
  const text = storageGet(ENROLLMENT_KEY);
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === "object" && v !== null ? (v as { device_id?: unknown; pellox_id?: unknown }) : null;
  } catch {
    return null;
  }
}

export function useOrgDirectory(bridge: Bridge, props: OrgDirectoryProps) {
  const { baseUrl, myPelloxId } = props;
  const propsRef = useLatest(props);

  const [mode, setMode] = useState<FormMode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [orgName, setOrgName] = useState("");
  const [yourName, setYourName] = useState("");
  const [pcNameField, setPcNameField] = useState("");
  const [inviteCode, setInviteCode] = useState("");
  const [session, setSessionState] = useState<DirectorySession | null>(null);
  const [devices, setDevices] = useState<DirectoryDevice[]>([]);
  const [favorites, setFavorites] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [reachable, setReachable] = useState<Reachable>("unknown");
  const [org, setOrg] = useState<OrgInfo | null>(null);
  const [pending, setPending] = useState<PendingDevice[]>([]);
  const [adminPwField, setAdminPwField] = useState("");
  const [adminPw, setAdminPw] = useState("");
  const [enrollment, setEnrollment] = useState<EnrollmentStatus | null>(null);
  const [adminError, setAdminError] = useState("");

  // Operations check these before applying an answer: the panel is still shown,
  // and the session the call was made with is still the current one.
  const mounted = useRef(true);
  const sessionRef = useRef<DirectorySession | null>(null);
  const setSession = useCallback((s: DirectorySession | null) => {
    sessionRef.current = s;
    setSessionState(s);
  }, []);
  const current = useCallback((token: string) => mounted.current && sessionRef.current?.token === token, []);
  const fail = useCallback((err: unknown) => mounted.current && setError(errorText(err)), []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const refresh = useCallback(
    async (token?: string) => {
      const tok = token ?? sessionRef.current?.token;
      if (!tok) return;
      const base = propsRef.current.baseUrl;
      try {
        const [list, favs] = await Promise.all([
          dir.dirListDevices(base, tok),
          dir.dirListFavorites(base, tok).catch(() => []),
        ]);
        if (!current(tok)) return;
        setDevices(asList<DirectoryDevice>(list));
        setFavorites(new Set(asList<string>(favs)));
      } catch (err) {
        if (current(tok)) fail(err);
      }
    },
    [propsRef, current, fail],
  );

  // At start: a stored, unexpired session of this server signs the panel in.
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const [stored, pw] = await Promise.all([
          loadDirectorySession(bridge, propsRef.current.baseUrl),
          storedAdminPassword(bridge),
        ]);
        if (!alive) return;
        setAdminPw(pw);
        if (stored) {
          setSession(stored);
          propsRef.current.onSession(stored.token);
          void refresh(stored.token);
        }
      } catch {
        // nothing restored
      }
    })();
    return () => {
      alive = false;
    };
  }, [propsRef, bridge, refresh, setSession]);

  // Server check, 500 ms after the address last changed.
  useEffect(() => {
    let alive = true;
    setReachable("unknown");
    const timer = setTimeout(() => {
      void dir.dirHealth(baseUrl).then((ok) => alive && setReachable(ok ? "yes" : "no"));
    }, HEALTH_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [baseUrl]);

  const token = session?.token ?? null;
  const isAdmin = session?.role === "admin";

  // Device list while signed in; this PC's entry gets a heartbeat and shows as just seen.
  const pollDevices = useMemo(() => {
    if (token === null) return null;
    return (alive: Alive) => {
      dir.dirListDevices(baseUrl, token).then((answer) => {
        if (!alive()) return;
        const list = asList<DirectoryDevice>(answer);
        const mine = myPelloxId !== "" ? list.find((d) => d.pellox_id === myPelloxId) : undefined;
        if (mine) {
          dir.dirHeartbeat(baseUrl, mine.id).catch(() => undefined);
          const seen = Date.now();
          setDevices(list.map((d) => (d === mine ? { ...d, last_seen_ms: seen } : d)));
        } else {
          setDevices(list);
        }
      }, () => undefined);
    };
  }, [token, baseUrl, myPelloxId]);
  usePoll(pollDevices, DEVICES_EVERY_MS);

  const loadAdmin = useCallback(
    async (base: string, tok: string, alive: Alive) => {
      try {
        const info = await dir.dirGetOrg(base, tok);
        const waiting = await dir.dirListPending(base, tok).catch(() => []);
        if (!alive()) return;
        setOrg(info);
        setPending(asList<PendingDevice>(waiting));
        setAdminError("");
      } catch (err) {
        if (alive()) setAdminError(errorText(err));
      }
    },
    [],
  );

  // Admin tools while signed in as an admin.
  useEffect(() => {
    if (token !== null && isAdmin) return;
    setOrg(null);
    setPending([]);
  }, [token, isAdmin]);
  const pollAdmin = useMemo(
    () => (token === null || !isAdmin ? null : (alive: Alive) => void loadAdmin(baseUrl, token, alive)),
    [token, isAdmin, baseUrl, loadAdmin],
  );
  usePoll(pollAdmin, ADMIN_EVERY_MS);

  // This PC's enrolment while signed out.
  const pollEnrollment = useMemo(() => {
    if (token !== null || myPelloxId === "") return null;
    return (alive: Alive) => {
      void dir.dirGetEnrollment(baseUrl, myPelloxId).then((status) => alive() && setEnrollment(status ?? null));
    };
  }, [token, myPelloxId, baseUrl]);
  usePoll(pollEnrollment, ENROLLMENT_EVERY_MS);

  const adopt = useCallback(
    async (s: DirectorySession) => {
      setSession(s);
      propsRef.current.onSession(s.token);
      await saveDirectorySession(bridge, propsRef.current.baseUrl, s);
      if (!mounted.current) return;
      setPassword("");
      await refresh(s.token);
    },
    [propsRef, bridge, refresh, setSession],
  );

  const busyWhile = useCallback(
    async (work: () => Promise<void>) => {
      setBusy(true);
      setError("");
      try {
        await work();
      } catch (err) {
        fail(err);
      } finally {
        if (mounted.current) setBusy(false);
      }
    },
    [fail],
  );

  const signIn = () =>
    busyWhile(async () => {
      const s = await dir.dirLogin(baseUrl, email, password);
      if (mounted.current) await adopt(s);
    });

  const createOrg = () =>
    busyWhile(async () => {
      const created = await dir.dirCreateOrg(baseUrl, orgName);
      await dir.dirRegisterUser(baseUrl, created.id, email, yourName.trim() || email, password, "admin");
      const s = await dir.dirLogin(baseUrl, email, password);
      if (mounted.current) await adopt(s);
    });

  const signOut = () => {
    clearDirectorySession();
    setSession(null);
    propsRef.current.onSession(null);
    setDevices([]);
    setFavorites(new Set());
  };

  const joinWithCode = async () => {
    if (myPelloxId === "") {
      setError(ID_NOT_READY);
      return;
    }
    await busyWhile(async () => {
      const e = await dir.dirEnroll(baseUrl, inviteCode, myPelloxId, pcName(pcNameField, props.defaultDeviceName));
      if (!mounted.current) return;
      storageSet(ENROLLMENT_KEY, JSON.stringify({ device_id: e.device_id, pellox_id: myPelloxId }));
      setEnrollment({ org_name: e.org_name, status: e.status });
      setInviteCode("");
    });
  };

  const leaveOrg = async () => {
    if (!window.confirm(LEAVE_QUESTION)) return;
    const stored = readEnrollment();
    if (stored && typeof stored.device_id === "string" && myPelloxId !== "") {
      try {
        await dir.dirUnenroll(baseUrl, stored.device_id, myPelloxId);
      } catch (err) {
        fail(err);
      }
    }
    // The enrolment is forgotten even when the service could not be told.
    storageRemove(ENROLLMENT_KEY);
    if (mounted.current) setEnrollment(null);
  };

  const registerPc = async () => {
    const s = sessionRef.current;
    if (!s || myPelloxId === "") return;
    await busyWhile(async () => {
      await dir.dirAddDevice(baseUrl, s.token, myPelloxId, pcName(pcNameField, props.defaultDeviceName));
      if (!mounted.current) return;
      setPcNameField("");
      await refresh(s.token);
    });
  };

  /** One call on behalf of the signed-in user; its failure is shown while that session lasts. */
  const withSession = async (work: (tok: string) => Promise<void>): Promise<void> => {
    const s = sessionRef.current;
    if (!s) return;
    try {
      await work(s.token);
    } catch (err) {
      if (current(s.token)) fail(err);
    }
  };

  const toggleVisibility = (d: DirectoryDevice) =>
    withSession(async (tok) => {
      await dir.dirSetVisibility(baseUrl, tok, d.id, d.visibility === "visible" ? "invisible" : "visible");
      await refresh(tok);
    });

  const toggleFavorite = (d: DirectoryDevice) =>
    withSession(async (tok) => {
      const was = favorites.has(d.id);
      if (was) await dir.dirRemoveFavorite(baseUrl, tok, d.id);
      else await dir.dirAddFavorite(baseUrl, tok, d.id);
      if (!current(tok)) return;
      setFavorites((cur) => {
        const next = new Set(cur);
        if (was) next.delete(d.id);
        else next.add(d.id);
        return next;
      });
    });

  const setGroup = (d: DirectoryDevice, choice: string) => {
    if (!isAdmin) return Promise.resolve();
    let group: string | null;
    if (choice === NEW_GROUP_CHOICE) {
      const answer = window.prompt(NEW_GROUP_QUESTION, "");
      if (answer === null) return Promise.resolve();
      group = answer.trim() || null;
    } else {
      group = choice.trim() || null;
    }
    return withSession(async (tok) => {
      await dir.dirSetGroup(baseUrl, tok, d.id, group);
      await refresh(tok);
    });
  };

  const approve = (p: PendingDevice) =>
    withSession(async (tok) => {
      await dir.dirApproveDevice(baseUrl, tok, p.id);
      if (!current(tok)) return;
      setPending((cur) => cur.filter((x) => x.id !== p.id));
      await refresh(tok);
    });

  const remove = (id: string) => {
    if (!sessionRef.current || !window.confirm(REMOVE_QUESTION)) return Promise.resolve();
    return withSession(async (tok) => {
      await dir.dirRemoveDevice(baseUrl, tok, id);
      if (!current(tok)) return;
      setPending((cur) => cur.filter((x) => x.id !== id));
      await refresh(tok);
    });
  };

  const saveAdminPassword = async () => {
    const s = sessionRef.current;
    const pw = adminPwField;
    if (!s || pw === "") return;
    setBusy(true);
    try {
      await dir.dirSetAdminPassword(baseUrl, s.token, pw);
      await storeAdminConnectPassword(bridge, pw);
      if (!current(s.token)) return;
      setAdminPw(pw);
      setAdminPwField("");
      setOrg((o) => (o ? { ...o, admin_password_set: true } : o));
    } catch (err) {
      if (current(s.token)) fail(err);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const newInviteCode = () =>
    withSession(async (tok) => {
      const code = await dir.dirRegenerateJoinCode(baseUrl, tok);
      if (current(tok)) setOrg((o) => (o ? { ...o, join_code: code } : o));
    });

  const connect = (d: DirectoryDevice) => {
    const s = sessionRef.current;
    if (!s) return;
    props.onConnect(d.pellox_id, s.token, s.role === "admin" && adminPw !== "" ? adminPw : null);
  };

  return {
    myPelloxId,
    mode,
    setMode,
    email,
    setEmail,
    password,
    setPassword,
    orgName,
    setOrgName,
    yourName,
    setYourName,
    pcNameField,
    setPcNameField,
    inviteCode,
    setInviteCode,
    session,
    devices,
    favorites,
    error,
    busy,
    reachable,
    org,
    pending,
    adminPwField,
    setAdminPwField,
    enrollment,
    adminError,
    isAdmin,
    // The button also fetches what the admin box shows: a join request must not wait for the next tick.
    refresh: () => {
      void refresh();
      const tok = sessionRef.current?.token;
      if (tok && sessionRef.current?.role === "admin") void loadAdmin(propsRef.current.baseUrl, tok, () => current(tok));
    },
    signIn,
    createOrg,
    signOut,
    joinWithCode,
    leaveOrg,
    registerPc,
    toggleVisibility,
    toggleFavorite,
    setGroup,
    approve,
    remove,
    saveAdminPassword,
    newInviteCode,
    connect,
  };
}

export type OrgDirectory = ReturnType<typeof useOrgDirectory>;
